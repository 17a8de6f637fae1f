@echo off
rem Unregisters DaZozozo.dll, DaZozozoList.dll and the device router
rem DaZozozoRouter.dll of the folder this file is in (on 64-bit Windows also the 64-bit ones of x64\),
rem and removes the router's routes and settings (HKCU and HKLM
rem \Software\DaZozozo, on 64-bit Windows from both registry views) unless
rem /keep-settings is given, e.g. before installing another version. Then
rem checks, with the script host of each bitness, that nothing of the
rem classes is left. Prints one line; exit code 0 when done, 1 otherwise.
rem
rem   uninstall.cmd [/keep-settings]
setlocal EnableExtensions DisableDelayedExpansion

set "HERE=%~dp0"
set "TOOLS=%SystemRoot%\System32"
if exist "%SystemRoot%\SysWOW64\regsvr32.exe" set "TOOLS=%SystemRoot%\SysWOW64"
rem The 64-bit tools on 64-bit Windows: System32, or Sysnative when this
rem runs in a 32-bit command prompt (whose System32 is SysWOW64).
set "TOOLS64="
if exist "%SystemRoot%\SysWOW64\regsvr32.exe" set "TOOLS64=%SystemRoot%\System32"
if exist "%SystemRoot%\Sysnative\regsvr32.exe" set "TOOLS64=%SystemRoot%\Sysnative"

if "%~1"=="/?" goto usage
set "KEEP="
if /i "%~1"=="/keep-settings" set "KEEP=1"
if not "%~1"=="" if not defined KEEP (
  echo DaZozozo uninstall failed: unknown option %1 ^(usage: uninstall.cmd [/keep-settings]^)
  exit /b 2
)

set "FILES=DaZozozo.dll DaZozozoList.dll DaZozozoRouter.dll tools\registration.js"
if defined TOOLS64 set "FILES=%FILES% x64\DaZozozo.dll x64\DaZozozoList.dll x64\DaZozozoRouter.dll"
for %%M in (%FILES%) do (
  if not exist "%HERE%%%M" (
    echo DaZozozo uninstall failed: %%M is missing from "%HERE%"
    exit /b 1
  )
)

if not defined TOOLS64 goto unregister32
call :unregister "%TOOLS64%" x64\DaZozozo.dll
if errorlevel 1 exit /b 1
call :unregister "%TOOLS64%" x64\DaZozozoList.dll
if errorlevel 1 exit /b 1
call :unregister "%TOOLS64%" x64\DaZozozoRouter.dll
if errorlevel 1 exit /b 1
:unregister32
call :unregister "%TOOLS%" DaZozozo.dll
if errorlevel 1 exit /b 1
call :unregister "%TOOLS%" DaZozozoList.dll
if errorlevel 1 exit /b 1
call :unregister "%TOOLS%" DaZozozoRouter.dll
if errorlevel 1 exit /b 1

set "WHAT=removed"
if defined KEEP goto verify
rem Each reg.exe sees its own bitness's view of HKLM\Software; HKCU\Software
rem is one for both.
call :remove_settings "%TOOLS%" HKCU
if errorlevel 1 exit /b 1
call :remove_settings "%TOOLS%" HKLM
if errorlevel 1 exit /b 1
if not defined TOOLS64 goto purged
call :remove_settings "%TOOLS64%" HKLM
if errorlevel 1 exit /b 1
:purged
set "WHAT=purged"

:verify
call :check "%TOOLS%"
if errorlevel 1 exit /b 1
if not defined TOOLS64 goto done
call :check "%TOOLS64%"
if errorlevel 1 exit /b 1

:done
if defined KEEP (
  echo DaZozozo @VERSION@ uninstalled: the modules unregistered, routes and router settings kept
) else (
  echo DaZozozo @VERSION@ uninstalled: the modules unregistered, routes and router settings removed
)
exit /b 0

:usage
echo usage: uninstall.cmd [/keep-settings]
echo   Unregisters the modules of this folder ^(on 64-bit Windows also those of x64\^)
echo   and removes the router's routes and settings, unless /keep-settings is given.
echo   Run it as administrator.
exit /b 0

:unregister
"%~1\regsvr32.exe" /u /s "%HERE%%~2"
if errorlevel 1 (
  echo DaZozozo uninstall failed: regsvr32 could not unregister %~2 ^(exit code %errorlevel%; run uninstall.cmd as administrator^)
  exit /b 1
)
exit /b 0

:remove_settings
"%~1\reg.exe" query "%~2\Software\DaZozozo" >nul 2>&1
if errorlevel 1 exit /b 0
"%~1\reg.exe" delete "%~2\Software\DaZozozo" /f >nul 2>&1
if errorlevel 1 (
  echo DaZozozo uninstall failed: could not remove %~2\Software\DaZozozo ^(run uninstall.cmd as administrator^)
  exit /b 1
)
exit /b 0

rem The check in one bitness's view, by that bitness's script host. Exit
rem code 10: the check held; 1: it failed and said why in one line;
rem anything else: it broke off.
:check
"%~1\cscript.exe" //nologo "%HERE%tools\registration.js" %WHAT%
set "RC=%errorlevel%"
if "%RC%"=="1" exit /b 1
if not "%RC%"=="10" (
  echo DaZozozo uninstall failed: the registration check broke off ^(exit code %RC%^)
  exit /b 1
)
exit /b 0
