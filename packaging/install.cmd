@echo off
rem Registers DaZozozo.dll, DaZozozoList.dll and the device router
rem DaZozozoRouter.dll from the folder this file is in, then checks that the classes resolve to the files
rem of this folder. Prints one line; exit code 0 when installed, 1 otherwise.
rem
rem Run it as administrator: registration writes HKEY_CLASSES_ROOT. The
rem 32-bit modules (this folder) are registered with the 32-bit regsvr32 and
rem checked with the 32-bit script host: on 64-bit Windows those of SysWOW64,
rem in the registry view that 32-bit programs see. On 64-bit Windows the
rem 64-bit modules of x64\ are registered and checked as well, with the
rem 64-bit tools, so that script hosts of either bitness create the class.
rem
rem   install.cmd [/?]
setlocal EnableExtensions DisableDelayedExpansion

if "%~1"=="/?" goto usage
if not "%~1"=="" (
  echo DaZozozo install failed: unknown option %1 ^(usage: install.cmd [/?]^)
  exit /b 2
)

set "HERE=%~dp0"
set "TOOLS=%SystemRoot%\System32"
if exist "%SystemRoot%\SysWOW64\regsvr32.exe" set "TOOLS=%SystemRoot%\SysWOW64"
rem The 64-bit tools on 64-bit Windows: System32, or Sysnative when this
rem runs in a 32-bit command prompt (whose System32 is SysWOW64).
set "TOOLS64="
if exist "%SystemRoot%\SysWOW64\regsvr32.exe" set "TOOLS64=%SystemRoot%\System32"
if exist "%SystemRoot%\Sysnative\regsvr32.exe" set "TOOLS64=%SystemRoot%\Sysnative"

rem Every file first, so that a partial folder registers nothing.
set "FILES=DaZozozo.dll DaZozozoList.dll DaZozozoRouter.dll tools\registration.js"
if defined TOOLS64 set "FILES=%FILES% x64\DaZozozo.dll x64\DaZozozoList.dll x64\DaZozozoRouter.dll"
for %%M in (%FILES%) do (
  if not exist "%HERE%%%M" (
    echo DaZozozo install failed: %%M is missing from "%HERE%"
    exit /b 1
  )
)

call :register "%TOOLS%" DaZozozoRouter.dll
if errorlevel 1 exit /b 1
call :register "%TOOLS%" DaZozozo.dll
if errorlevel 1 exit /b 1
call :register "%TOOLS%" DaZozozoList.dll
if errorlevel 1 exit /b 1
if not defined TOOLS64 goto verify
call :register "%TOOLS64%" x64\DaZozozoRouter.dll
if errorlevel 1 exit /b 1
call :register "%TOOLS64%" x64\DaZozozo.dll
if errorlevel 1 exit /b 1
call :register "%TOOLS64%" x64\DaZozozoList.dll
if errorlevel 1 exit /b 1

:verify
call :check "%TOOLS%" .
if errorlevel 1 exit /b 1
if not defined TOOLS64 goto done
call :check "%TOOLS64%" x64
if errorlevel 1 exit /b 1
echo DaZozozo @VERSION@ installed: DaZozozo.dll, DaZozozoList.dll and DaZozozoRouter.dll registered from "%HERE%", 32-bit and 64-bit ^(x64\^)
exit /b 0

:done
echo DaZozozo @VERSION@ installed: DaZozozo.dll, DaZozozoList.dll and DaZozozoRouter.dll registered from "%HERE%"
exit /b 0

:usage
echo usage: install.cmd
echo   Registers DaZozozo.dll, DaZozozoList.dll and DaZozozoRouter.dll of this folder
echo   ^(on 64-bit Windows also those of x64\^) and checks that scripts of either
echo   bitness create the classes. Run it as administrator; uninstall.cmd removes them.
exit /b 0

:register
"%~1\regsvr32.exe" /s "%HERE%%~2"
if errorlevel 1 (
  echo DaZozozo install failed: regsvr32 could not register %~2 ^(exit code %errorlevel%; run install.cmd as administrator^)
  exit /b 1
)
exit /b 0

rem The check of one bitness, by that bitness's script host; its modules are
rem in the given subfolder. Exit code 10: the check held; 1: it failed and
rem said why in one line; anything else: it broke off.
:check
"%~1\cscript.exe" //nologo "%HERE%tools\registration.js" installed %~2
set "RC=%errorlevel%"
if "%RC%"=="1" exit /b 1
if not "%RC%"=="10" (
  echo DaZozozo install failed: the registration check broke off ^(exit code %RC%^)
  exit /b 1
)
exit /b 0
