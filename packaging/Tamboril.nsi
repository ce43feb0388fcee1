; The Windows installer of Tamboril, built by the target "package" (packaging/CMakeLists.txt):
;   makensis -DVERSION=1.0.0.127 -DVERSION_TEXT=1.00.0127 -DPUBLISHER=... -DSTAGE=<folder> -DOUTFILE=<exe>
; STAGE holds exactly what is installed: Tamboril.dll and README.txt.
;
; The folder: $PROGRAMFILES\Tamboril by default, and on an upgrade the folder of the installed
; copy. The plug-in keeps its settings file (options.Tamboril) and its handle log (handles.log)
; beside its DLL, and the lighting host runs as an ordinary user, so the installer gives the
; local group Users (S-1-5-32-545) the right to change files in that folder, and in that folder
; only. The uninstaller leaves those two files, which are the user's, and the folder with them.

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
${StrStr}

!define PRODUCT "Tamboril"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define CLSID "{C54C69AB-F5A6-436B-8101-1B731B7F290D}"
!define HOST_LIBRARY "{2EC5C0F2-8A43-4D51-A646-7DD36F74C612}"
!define RULE "Tamboril OSC (UDP 10002)"
!define LOGFILE "$INSTDIR\install.log"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION_TEXT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION_TEXT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!define MUI_ABORTWARNING
!define MUI_DIRECTORYPAGE_TEXT_TOP "Tamboril keeps its settings (options.Tamboril) and its log (handles.log) beside Tamboril.dll. Setup lets the users of this computer change files in the folder you choose, so that the lighting host can save them when it runs without administrator rights. Choose a folder of Tamboril's own."
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Shown in the details and kept in install.log beside the DLL.
!macro LogLine text
  DetailPrint "${text}"
  FileOpen $9 "${LOGFILE}" a
  ${If} $9 != ""
    FileSeek $9 0 END
    FileWrite $9 "${text}$\r$\n"
    FileClose $9
  ${EndIf}
!macroend
!define Log "!insertmacro LogLine"

; A DLL loaded by a running host cannot be opened for writing; nothing is changed until it can.
!macro WaitForDll un
Function ${un}WaitForDll
  ${DoWhile} ${FileExists} "$INSTDIR\Tamboril.dll"
    ClearErrors
    FileOpen $0 "$INSTDIR\Tamboril.dll" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Tamboril.dll in $INSTDIR is in use.$\r$\n$\r$\nClose the lighting host, then choose Retry." /SD IDCANCEL IDRETRY +2
    Abort "Tamboril.dll is in use: close the lighting host and run this again. Nothing was changed."
  ${Loop}
FunctionEnd
!macroend
!insertmacro WaitForDll ""
!insertmacro WaitForDll "un."

Function .onInit
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_OK|MB_ICONSTOP "Installing Tamboril needs administrator rights." /SD IDOK
    SetErrorLevel 740
    Quit
  ${EndIf}
FunctionEnd

Section "Tamboril plug-in (required)" SecMain
  SectionIn RO
  Call WaitForDll
  SetOutPath "$INSTDIR"
  ${Log} "Tamboril ${VERSION} into $INSTDIR"
  ClearErrors
  File "${STAGE}\Tamboril.dll"
  File "${STAGE}\README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    ${Log} "Could not write the files into $INSTDIR."
    Abort "Could not write the files into $INSTDIR."
  ${EndIf}

  nsExec::ExecToLog 'icacls "$INSTDIR" /grant *S-1-5-32-545:(OI)(CI)M'
  Pop $0
  ${If} $0 == 0
    ${Log} "Users may change files in $INSTDIR (settings and handle log)."
  ${Else}
    ${Log} "Could not let Users change files in $INSTDIR (icacls: $0); the settings are kept only when the host runs as an administrator."
  ${EndIf}

  ClearErrors
  RegDLL "$INSTDIR\Tamboril.dll"
  ${If} ${Errors}
    ${Log} "Registering Tamboril.dll failed."
    Abort "Registering Tamboril.dll failed."
  ${EndIf}
  ${Log} "Registered Tamboril.clsDMXCPlugIn."

  ; The host's own library is never registered here: it comes with the lighting host.
  ClearErrors
  EnumRegKey $0 HKCR "TypeLib\${HOST_LIBRARY}\2.5" 0
  ${If} ${Errors}
  ${OrIf} $0 == ""
    ${Log} "The lighting host's type library DMXCTypeLib 2.5 is not registered: install the lighting host; it finds Tamboril once it is installed."
    MessageBox MB_OK|MB_ICONINFORMATION "Tamboril is installed, but the lighting host's type library (DMXCTypeLib 2.5) is not registered on this computer.$\r$\n$\r$\nInstall the lighting host; it finds Tamboril once it is installed." /SD IDOK
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "VersionMajor" ${VERSION_MAJOR}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "VersionMinor" ${VERSION_MINOR}
SectionEnd

Section "Firewall: let DJ software on other computers reach UDP port 10002" SecFirewall
  ; An upgrade replaces the rule of the copy before rather than adding a second one.
  nsExec::Exec 'netsh advfirewall firewall delete rule name="${RULE}" dir=in protocol=udp localport=10002'
  Pop $0
  nsExec::ExecToLog 'netsh advfirewall firewall add rule name="${RULE}" dir=in action=allow protocol=UDP localport=10002'
  Pop $0
  ; A netsh without the firewall's commands (Wine's) exits 0 having done nothing: the rule
  ; counts as added only once netsh shows it.
  ${If} $0 == 0
    nsExec::ExecToStack 'netsh advfirewall firewall show rule name="${RULE}"'
    Pop $0
    Pop $1
    ${StrStr} $2 $1 "${RULE}"
    ${If} $2 == ""
      StrCpy $0 "the rule is not shown afterwards"
    ${EndIf}
  ${EndIf}
  ${If} $0 == 0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "FirewallRule" 1
    ${Log} "Added the inbound firewall rule '${RULE}'."
  ${Else}
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "FirewallRule"
    ${Log} "The firewall could not be configured (netsh: $0): allow inbound UDP port 10002 yourself if DJ software on another computer sends to this one."
  ${EndIf}
SectionEnd

Section "Uninstall"
  Call un.WaitForDll
  ClearErrors
  UnRegDLL "$INSTDIR\Tamboril.dll"
  ${If} ${Errors}
    DetailPrint "Tamboril.dll could not be unregistered."
  ${EndIf}
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "FirewallRule"
  ${If} $0 == 1
    nsExec::ExecToLog 'netsh advfirewall firewall delete rule name="${RULE}" dir=in protocol=udp localport=10002'
    Pop $0
  ${EndIf}
  Delete "$INSTDIR\Tamboril.dll"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\install.log"
  Delete "$INSTDIR\uninstall.exe"
  ; options.Tamboril and handles.log are the user's: the folder stays while they are in it.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
