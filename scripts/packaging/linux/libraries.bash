# Finds which Debian packages hold the libraries that binaries load. Sourced by scripts/package, to
# compute the package's dependencies, and by the package test, to check them.

# Whether the file $1 is an ELF binary.
qv_is_elf() {
    [[ $(head -c 4 "$1" | od -An -c | tr -d ' \n') == '177ELF' ]]
}

# Prints the sonames that the ELF files $@ name as strings: the libraries they open at run time (the
# framework opens the X11 libraries so), which dpkg-shlibdeps cannot see as it reads only the linked ones.
qv_opened_sonames() {
    strings -a "$@" | grep -xE 'lib[A-Za-z0-9_+-]+\.so\.[0-9]+' | sort -u || true
}

# Prints the sonames that the ELF file $1 is linked against.
qv_linked_sonames() {
    readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
}

# Prints "SONAME PACKAGE" for each soname $@ of a library of the binaries' architecture, PACKAGE being
# the Debian package that holds it, or "-" if none does. For x86-64 those are this machine's libraries.
# ldconfig may name a library under /lib or /usr/lib, one folder on a merged /usr, and dpkg knows it only
# under the one its package ships: both are asked, in one call to dpkg, which reads its whole database
# each time. For another architecture, QV_LIBRARY_SYSROOT names the folder of its unpacked packages,
# with their dpkg database, and QV_LIBRARY_TRIPLE its multiarch name (scripts/arm64/sysroot).
qv_library_packages() {
    local soname path line candidate owner folder
    local -A library_path owner_of
    local cache dpkg=(dpkg)
    if [[ -n "${QV_LIBRARY_SYSROOT:-}" ]]; then
        dpkg+=(--admindir="$QV_LIBRARY_SYSROOT/var/lib/dpkg")
        for soname; do
            library_path[$soname]=""
            for folder in "$QV_LIBRARY_SYSROOT/lib/$QV_LIBRARY_TRIPLE" "$QV_LIBRARY_SYSROOT/usr/lib/$QV_LIBRARY_TRIPLE"; do
                [[ -e "$folder/$soname" ]] && { library_path[$soname]="$folder/$soname"; break; }
            done
        done
    else
        cache=$(/sbin/ldconfig -p)
        for soname; do
            library_path[$soname]=$(awk -v name="$soname" '$1 == name && /x86-64/ { print $NF; exit }' <<<"$cache")
        done
    fi
    while IFS= read -r line; do
        owner_of[${line##*: }]=${line%%:*}
    done < <(for path in "${library_path[@]}"; do
                 [[ -n "$path" ]] && printf '%s\n' "$path" "/usr${path#/usr}" "${path#/usr}" "$(realpath "$path")"
             done | sort -u | xargs -r "${dpkg[@]}" -S 2>/dev/null)
    for soname; do
        owner=-
        path=${library_path[$soname]}
        if [[ -n "$path" ]]; then
            for candidate in "$path" "/usr${path#/usr}" "${path#/usr}" "$(realpath "$path")"; do
                [[ -n "${owner_of[$candidate]:-}" ]] && { owner=${owner_of[$candidate]}; break; }
            done
        fi
        echo "$soname $owner"
    done
}
