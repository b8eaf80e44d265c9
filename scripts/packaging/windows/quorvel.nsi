; The Windows installer: QUORVEL in Program Files\QUORVEL with a Start-menu shortcut, the VST3 plug-in
; in the common VST3 folder, and an uninstaller listed under Add/Remove Programs. /S installs or
; uninstalls silently. Built by scripts/package, which defines VERSION, FILES (the folder of files to
; install), ICON, OUTFILE, SOUNDS_UNINSTALL (the lines that delete the factory sounds' files) and, when
; the plug-in is built, WITH_VST3.
Unicode true
; A 64-bit installer: it sees the 64-bit Program Files and registry as the program does.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QUORVEL"
!define PUBLISHER "QUORVEL"

Name "QUORVEL ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\QUORVEL"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

; The version block, shown in the file's properties; the uninstaller carries the same.
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "QUORVEL"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "QUORVEL Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "GPL-3.0-or-later"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "QUORVEL"
    ; The shortcut is for every user, as the program is.
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File "${FILES}/QUORVEL.exe"
    File "${FILES}/quorvel-render.exe"
    File "${FILES}/quorvel-sound.exe"
    File "${FILES}/README.txt"
    File "${FILES}/LICENSE.txt"
    File "/oname=quorvel.ico" "${ICON}"
    ; The factory sounds, with their VST3 presets when the plug-in is there.
    SetOutPath "$INSTDIR\Factory sounds"
    File /r "${FILES}/Factory sounds/*"
    SetOutPath "$INSTDIR"
!ifdef WITH_VST3
    SetOutPath "$COMMONFILES64\VST3\QUORVEL.vst3"
    File /r "${FILES}/QUORVEL.vst3/*"
    SetOutPath "$INSTDIR"
!endif
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\QUORVEL.lnk" "$INSTDIR\QUORVEL.exe" "" "$INSTDIR\quorvel.ico"

    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "QUORVEL"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorvel.ico"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the installer put in place, file by file: a folder the user chose may hold more.
; The settings in %APPDATA%\QUORVEL are the user's and stay.
Section "Uninstall"
    SetShellVarContext all
    Delete "$INSTDIR\QUORVEL.exe"
    Delete "$INSTDIR\quorvel-render.exe"
    Delete "$INSTDIR\quorvel-sound.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\quorvel.ico"
    Delete "$INSTDIR\uninstall.exe"
!include "${SOUNDS_UNINSTALL}"
    RMDir "$INSTDIR\Factory sounds\VST3 presets"
    RMDir "$INSTDIR\Factory sounds"
    RMDir "$INSTDIR"
    RMDir /r "$COMMONFILES64\VST3\QUORVEL.vst3"
    Delete "$SMPROGRAMS\QUORVEL.lnk"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
