@echo off
rem Unregisters DaZozozo.dll and the device router DaZozozoRouter.dll of the
rem folder this file is in, and removes the router's routes and settings
rem (HKCU and HKLM \Software\DaZozozo) unless /keep-settings is given, e.g.
rem before installing another version. Then checks that nothing of the
rem classes is left. Prints one line; exit code 0 when done, 1 otherwise.
rem
rem   uninstall.cmd [/keep-settings]
setlocal EnableExtensions DisableDelayedExpansion

set "HERE=%~dp0"
set "TOOLS=%SystemRoot%\System32"
if exist "%SystemRoot%\SysWOW64\regsvr32.exe" set "TOOLS=%SystemRoot%\SysWOW64"

set "KEEP="
if /i "%~1"=="/keep-settings" set "KEEP=1"
if not "%~1"=="" if not defined KEEP (
  echo DaZozozo uninstall failed: unknown option %1 ^(usage: uninstall.cmd [/keep-settings]^)
  exit /b 2
)

for %%M in (DaZozozo.dll DaZozozoRouter.dll tools\registration.js) do (
  if not exist "%HERE%%%M" (
    echo DaZozozo uninstall failed: %%M is missing from "%HERE%"
    exit /b 1
  )
)

call :unregister DaZozozo.dll
if errorlevel 1 exit /b 1
call :unregister DaZozozoRouter.dll
if errorlevel 1 exit /b 1

set "WHAT=removed"
if defined KEEP goto check
call :remove_settings HKCU
if errorlevel 1 exit /b 1
call :remove_settings HKLM
if errorlevel 1 exit /b 1
set "WHAT=purged"

:check
rem Exit code 10: the check held; 1: it failed and said why in one line;
rem anything else: it broke off.
"%TOOLS%\cscript.exe" //nologo "%HERE%tools\registration.js" %WHAT%
set "RC=%errorlevel%"
if "%RC%"=="1" exit /b 1
if not "%RC%"=="10" (
  echo DaZozozo uninstall failed: the registration check broke off ^(exit code %RC%^)
  exit /b 1
)

if defined KEEP (
  echo DaZozozo @VERSION@ uninstalled: both modules unregistered, routes and router settings kept
) else (
  echo DaZozozo @VERSION@ uninstalled: both modules unregistered, routes and router settings removed
)
exit /b 0

:unregister
"%TOOLS%\regsvr32.exe" /u /s "%HERE%%~1"
if errorlevel 1 (
  echo DaZozozo uninstall failed: regsvr32 could not unregister %~1 ^(exit code %errorlevel%; run uninstall.cmd as administrator^)
  exit /b 1
)
exit /b 0

:remove_settings
"%TOOLS%\reg.exe" query "%~1\Software\DaZozozo" >nul 2>&1
if errorlevel 1 exit /b 0
"%TOOLS%\reg.exe" delete "%~1\Software\DaZozozo" /f >nul 2>&1
if errorlevel 1 (
  echo DaZozozo uninstall failed: could not remove %~1\Software\DaZozozo ^(run uninstall.cmd as administrator^)
  exit /b 1
)
exit /b 0
