#!/usr/bin/python3
"""Inspects a Windows file of QUORVEL from the outside: PE headers, imports, exports and resources.

    windows_pe.py program QUORVEL.exe VERSION-FILE
    windows_pe.py plugin QUORVEL.vst3 VERSION-FILE       (the bundle folder)
    windows_pe.py renderer quorvel-render.exe VERSION-FILE
    windows_pe.py installer QUORVEL-setup.exe VERSION-FILE  (the installer, or the uninstaller it wrote)

Prints one line per failed check and exits 1 if any failed, 0 otherwise.
"""
import os
import struct
import sys
import xml.etree.ElementTree as ET

IMAGE_FILE_MACHINE_AMD64 = 0x8664
IMAGE_FILE_DLL = 0x2000
PE32_PLUS_MAGIC = 0x20B
SUBSYSTEM_WINDOWS_GUI, SUBSYSTEM_WINDOWS_CUI = 2, 3
DIR_EXPORT, DIR_IMPORT, DIR_RESOURCE, DIR_DELAY_IMPORT = 0, 1, 2, 13
VFT_APP, VFT_DLL = 1, 2
# Address-space layout randomisation, with 64-bit addresses, and data that cannot be executed.
DLLCHARACTERISTICS_HIGH_ENTROPY_VA, DLLCHARACTERISTICS_DYNAMIC_BASE, DLLCHARACTERISTICS_NX_COMPAT = 0x20, 0x40, 0x100
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANG_EN_US, CODEPAGE_WINDOWS_1252, CODEPAGE_UNICODE = 0x0409, 1252, 1200

# DLLs that ship with every Windows the program targets. Anything else (the MinGW C++ runtime,
# winpthread, zlib, libpng, ...) would have to be shipped beside the program.
SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "d2d1.dll", "dwrite.dll", "dxgi.dll",
    "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll",
    "rpcrt4.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "version.dll",
    "wininet.dll", "winmm.dll", "ws2_32.dll", "wsock32.dll", "dwmapi.dll", "uxtheme.dll",
    "ntdll.dll", "bcrypt.dll", "crypt32.dll", "iphlpapi.dll", "secur32.dll",
}

# What a VST3 host calls in the plug-in's DLL on Windows.
VST3_ENTRY_POINTS = {"GetPluginFactory", "InitDll", "ExitDll"}

DEVICE_TYPES_WANTED = ["Windows Audio", "Windows Audio (Low Latency Mode)",
                       "Windows Audio (Exclusive Mode)", "DirectSound"]


class PeImage:
    """The parts of a PE32+ image that the checks read, addressed by RVA."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, section_count, self.timestamp, _, _, optional_size, self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        if self.magic != PE32_PLUS_MAGIC:
            self.subsystem, self.dll_characteristics, self.directories, self.sections = None, 0, [], []
            return
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, optional + 68)
        dir_count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(dir_count)]
        self.sections = []
        table = optional + optional_size
        for i in range(section_count):
            name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), va, max(vsize, rsize), raw, rsize))

    def offset(self, rva):
        for _, va, size, raw, rsize in self.sections:
            if va <= rva < va + size:
                if rva - va >= rsize:
                    raise ValueError(f"RVA {rva:#x} lies in uninitialised data")
                return raw + rva - va
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imported_dlls(self, index, entry_size, name_field):
        rva, _ = self.directory(index)
        names = []
        while rva:
            entry = self.data[self.offset(rva):self.offset(rva) + entry_size]
            if entry == bytes(entry_size):
                break
            names.append(self.c_string(struct.unpack_from("<I", entry, name_field)[0]).lower())
            rva += entry_size
        return names

    def exported_names(self):
        rva, _ = self.directory(DIR_EXPORT)
        if not rva:
            return []
        fields = struct.unpack_from("<IIHHIIIIIII", self.data, self.offset(rva))
        name_count, names_rva = fields[7], fields[9]
        return [self.c_string(struct.unpack_from("<I", self.data, self.offset(names_rva) + 4 * i)[0])
                for i in range(name_count)]

    def resources(self):
        """Every resource as (type, name, language, bytes); ids are ints, names strings."""
        root, _ = self.directory(DIR_RESOURCE)
        if not root:
            return []
        base = self.offset(root)
        found = []

        def entry_id(value):
            if value & 0x80000000:
                at = base + (value & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at)[0]
                return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return value

        def walk(table, path):
            named, numbered = struct.unpack_from("<HH", self.data, base + table + 12)
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, base + table + 16 + 8 * i)
                here = path + [entry_id(ident)]
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, here)
                else:
                    data_rva, size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(data_rva)
                    found.append((*here, self.data[start:start + size]))

        walk(0, [])
        return found


def parse_version_block(blob, at=0):
    """One VS_VERSIONINFO-style node: (key, value bytes, children), children parsed recursively."""
    length, value_length, value_type = struct.unpack_from("<HHH", blob, at)
    end = at + length
    key_end = at + 6
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[at + 6:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = blob[pos:pos + value_bytes]
    pos = (pos + value_bytes + 3) & ~3
    children = []
    while pos < end:
        child = parse_version_block(blob, pos)
        children.append(child)
        pos = (pos + struct.unpack_from("<H", blob, pos)[0] + 3) & ~3
    return key, value, children


def version_words(ms, ls):
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def check_version(blob, version, rules, fail):
    key, fixed, children = parse_version_block(blob)
    if key != "VS_VERSION_INFO":
        fail(f"version resource key is {key!r}")
        return
    signature, _, file_ms, file_ls, product_ms, product_ls, _, _, _, kind = struct.unpack_from("<10I", fixed)
    numeric = tuple(int(p) for p in version.split(".")) + (0,)
    if signature != 0xFEEF04BD:
        fail("version resource has no fixed file info")
    if version_words(file_ms, file_ls) != numeric:
        fail(f"numeric file version is {version_words(file_ms, file_ls)}, wanted {numeric}")
    if version_words(product_ms, product_ls) != numeric:
        fail(f"numeric product version is {version_words(product_ms, product_ls)}, wanted {numeric}")
    if kind != rules["file_type"]:
        fail(f"version block file type is {kind}, wanted {rules['file_type']}")

    codepage = rules["codepage"]
    blocks = {k: c for k, _, c in children}
    tables = blocks.get("StringFileInfo", [])
    if [t[0].upper() for t in tables] != [f"{LANG_EN_US:04X}{codepage:04X}"]:
        fail(f"string tables are {[t[0] for t in tables]}, wanted one for US English, code page {codepage}")
    else:
        strings = {k: v.decode("utf-16-le").rstrip("\0") for k, v, _ in tables[0][2]}
        wanted = {"FileDescription": rules["description"], "ProductName": "QUORVEL",
                  "FileVersion": version, "ProductVersion": version}
        for name, value in wanted.items():
            if strings.get(name) != value:
                fail(f"version string {name} is {strings.get(name)!r}, wanted {value!r}")
        if not strings.get("CompanyName"):
            fail("version block has no CompanyName")
    translations = [v for k, v, _ in blocks.get("VarFileInfo", []) if k == "Translation"]
    if translations != [struct.pack("<HH", LANG_EN_US, codepage)]:
        fail(f"translation entries are {translations}, wanted US English with code page {codepage}")


def check_manifest(blob, execution_level, fail):
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3"}
    try:
        root = ET.fromstring(blob.rstrip(b"\0"))
    except ET.ParseError as error:
        fail(f"manifest is not well-formed XML: {error}")
        return
    levels = root.findall(".//v3:requestedExecutionLevel", ns)
    if [(e.get("level"), e.get("uiAccess")) for e in levels] != [(execution_level, "false")]:
        fail(f"manifest execution levels are {[e.attrib for e in levels]}, wanted {execution_level} without UI access")
    dependencies = [(e.get("type"), e.get("name"), e.get("version"))
                    for e in root.findall(".//v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", ns)]
    if dependencies != [("win32", "Microsoft.Windows.Common-Controls", "6.0.0.0")]:
        fail(f"manifest dependencies are {dependencies}, wanted the common controls 6.0.0.0")


# What each kind of file must be: its subsystem (None: not checked, as for a DLL), whether it is a
# DLL and what it exports, whether it has an icon, its version block's file type, description and
# code page, whether it carries a manifest (and the execution level this asks for) and whether it
# holds the audio device types. The programs' own version blocks use code page 1252; the installer's
# (written by NSIS) is in Unicode.
PROGRAM_VERSION = dict(file_type=VFT_APP, description="QUORVEL", codepage=CODEPAGE_WINDOWS_1252)
KINDS = {
    "program": dict(ours=True, subsystem=SUBSYSTEM_WINDOWS_GUI, dll=False, exports=set(), icon=False, **PROGRAM_VERSION,
                    manifest="asInvoker", device_types=True, says="a GUI program"),
    "plugin": dict(ours=True, subsystem=None, dll=True, exports=VST3_ENTRY_POINTS, icon=False, file_type=VFT_DLL,
                   description="QUORVEL", codepage=CODEPAGE_WINDOWS_1252,
                   manifest=None, device_types=False, says="a VST3 DLL"),
    "renderer": dict(ours=True, subsystem=SUBSYSTEM_WINDOWS_CUI, dll=False, exports=set(), icon=False, **PROGRAM_VERSION,
                     manifest=None, device_types=False, says="a console program"),
    "installer": dict(ours=False, subsystem=SUBSYSTEM_WINDOWS_GUI, dll=False, exports=set(), icon=True, file_type=VFT_APP,
                      description="QUORVEL Setup", codepage=CODEPAGE_UNICODE,
                      manifest="requireAdministrator", device_types=False, says="an installer"),
}


def bundle_binary(bundle, fail):
    """The DLL of a VST3 bundle for Windows x64, which must be all the bundle holds."""
    name = os.path.basename(os.path.normpath(bundle))
    layout = sorted(os.path.relpath(os.path.join(folder, f), bundle)
                    for folder, _, files in os.walk(bundle) for f in files)
    wanted = [os.path.join("Contents", "x86_64-win", name)]
    if layout != wanted:
        fail(f"the bundle holds {layout}, wanted {wanted}")
    return os.path.join(bundle, *wanted[0].split(os.sep))


def check(kind, path, version):
    failures = []
    fail = failures.append
    rules = KINDS[kind]
    if kind == "plugin":
        path = bundle_binary(path, fail)
        if not os.path.isfile(path):
            return failures
    with open(path, "rb") as f:
        data = f.read()
    image = PeImage(data)
    if image.machine != IMAGE_FILE_MACHINE_AMD64 or image.magic != PE32_PLUS_MAGIC:
        return [f"not a PE32+ x86-64 image (machine {image.machine:#x}, magic {image.magic:#x})"]
    if rules["subsystem"] is not None and image.subsystem != rules["subsystem"]:
        fail(f"subsystem is {image.subsystem}, wanted {rules['subsystem']}")
    if bool(image.characteristics & IMAGE_FILE_DLL) != rules["dll"]:
        fail(f"is {'' if rules['dll'] else 'not '}meant to be a DLL")
    if rules["ours"]:
        # Built hardened, and stamped with no build time so that the same sources give the same bytes.
        hardening = {"DYNAMIC_BASE": DLLCHARACTERISTICS_DYNAMIC_BASE, "NX_COMPAT": DLLCHARACTERISTICS_NX_COMPAT,
                     "HIGH_ENTROPY_VA": DLLCHARACTERISTICS_HIGH_ENTROPY_VA}
        absent = [name for name, flag in hardening.items() if not image.dll_characteristics & flag]
        if absent:
            fail(f"is not marked {', '.join(absent)}")
        if image.timestamp != 0:
            fail(f"carries the time it was linked ({image.timestamp}), not 0")
    missing = rules["exports"] - set(image.exported_names())
    if missing:
        fail(f"does not export {sorted(missing)}")

    imports = image.imported_dlls(DIR_IMPORT, 20, 12) + image.imported_dlls(DIR_DELAY_IMPORT, 32, 4)
    foreign = sorted(set(d for d in imports if d not in SYSTEM_DLLS and not d.startswith("api-ms-win-")))
    if not imports:
        fail("imports nothing at all")
    if foreign:
        fail(f"imports DLLs that are not part of Windows: {foreign}")

    resources = image.resources()
    by_type = {}
    for resource_type, *_ in resources:
        by_type[resource_type] = by_type.get(resource_type, 0) + 1
    has_icon = bool(by_type.get(RT_ICON) and by_type.get(RT_GROUP_ICON))
    if has_icon != rules["icon"]:
        fail("has an icon resource" if has_icon else "has no icon")
    versions = [r for r in resources if r[0] == RT_VERSION]
    manifests = [r for r in resources if r[0] == RT_MANIFEST]
    if len(versions) != 1:
        fail(f"has {len(versions)} version resources, wanted exactly one")
    manifests_wanted = int(rules["manifest"] is not None)
    if len(manifests) != manifests_wanted:
        fail(f"has {len(manifests)} manifests, wanted {manifests_wanted}")
    if len(versions) == 1:
        if versions[0][2] != LANG_EN_US:
            fail(f"version resource language is {versions[0][2]:#06x}, wanted US English")
        check_version(versions[0][3], version, rules, fail)
    if len(manifests) == 1 and rules["manifest"]:
        if manifests[0][1] != 1:
            fail(f"manifest resource id is {manifests[0][1]}, wanted 1 (the process manifest)")
        check_manifest(manifests[0][3], rules["manifest"], fail)

    if rules["device_types"]:
        for name in DEVICE_TYPES_WANTED:
            if name.encode() + b"\0" not in data:
                fail(f"audio device type {name!r} is not built in")
        for name in (b"ASIO", b"JACK"):
            if name + b"\0" in data:
                fail(f"audio device type {name.decode()!r} is built in")
    return failures


def main():
    kind, path, version_file = sys.argv[1:4]
    with open(version_file) as f:
        version = f.readline().strip()
    failures = check(kind, path, version)
    for failure in failures:
        print(f"FAIL: {path}: {failure}")
    if not failures:
        print(f"ok: {path} is {KINDS[kind]['says']}, PE32+ x86-64{', hardened' if KINDS[kind]['ours'] else ''}, with system imports and one version "
              f"block ({version}){' and the manifest' if KINDS[kind]['manifest'] else ''}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
