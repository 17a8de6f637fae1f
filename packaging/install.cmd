@echo off
rem Registers DaZozozo.dll and the device router DaZozozoRouter.dll from the
rem folder this file is in, then checks that the classes resolve to the files
rem of this folder. Prints one line; exit code 0 when installed, 1 otherwise.
rem
rem Run it as administrator: registration writes HKEY_CLASSES_ROOT. The
rem modules are 32-bit: on 64-bit Windows the tools of SysWOW64 register and
rem check them, in the registry view that 32-bit scripts see.
setlocal EnableExtensions DisableDelayedExpansion

set "HERE=%~dp0"
set "TOOLS=%SystemRoot%\System32"
if exist "%SystemRoot%\SysWOW64\regsvr32.exe" set "TOOLS=%SystemRoot%\SysWOW64"

rem Every file first, so that a partial folder registers nothing.
for %%M in (DaZozozo.dll DaZozozoRouter.dll tools\registration.js) do (
  if not exist "%HERE%%%M" (
    echo DaZozozo install failed: %%M is missing from "%HERE%"
    exit /b 1
  )
)

call :register DaZozozoRouter.dll
if errorlevel 1 exit /b 1
call :register DaZozozo.dll
if errorlevel 1 exit /b 1

rem Exit code 10: the check held; 1: it failed and said why in one line;
rem anything else: it broke off.
"%TOOLS%\cscript.exe" //nologo "%HERE%tools\registration.js" installed
set "RC=%errorlevel%"
if "%RC%"=="1" exit /b 1
if not "%RC%"=="10" (
  echo DaZozozo install failed: the registration check broke off ^(exit code %RC%^)
  exit /b 1
)

echo DaZozozo @VERSION@ installed: DaZozozo.dll and DaZozozoRouter.dll registered from "%HERE%"
exit /b 0

:register
"%TOOLS%\regsvr32.exe" /s "%HERE%%~1"
if errorlevel 1 (
  echo DaZozozo install failed: regsvr32 could not register %~1 ^(exit code %errorlevel%; run install.cmd as administrator^)
  exit /b 1
)
exit /b 0
