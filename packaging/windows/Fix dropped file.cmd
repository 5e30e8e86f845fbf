@echo off
rem Drop BIOS update files on this script (or on a shortcut to it): it runs
rem the Kestrel.exe beside it on each file in turn, shows each report and
rem status, and keeps the window open until a key is pressed. Kestrel.exe
rem itself never waits: scripts and programs call it directly.
rem
rem Explorer quotes a dropped path only when it holds a space, so cmd.exe
rem cuts C:\fw\v1&2.exe at the ampersand and drops carets before this script
rem sees its arguments, then runs what followed the ampersand once the script
rem returns. The line cmd.exe was started with still holds every name as
rem dropped: when it is the line that ran this script, the names are read
rem from it, and the script ends with a plain exit, so nothing after an
rem ampersand ever runs. Its quotes become bars, which no file name holds;
rem every value holding a name is then expanded only between quotes, where
rem ampersands, carets, parentheses and exclamation marks are plain text.
rem The script is ASCII and changes no code page: cmd.exe and Kestrel.exe
rem write names to a console window in Unicode whatever its code page.
setlocal EnableExtensions DisableDelayedExpansion
set "here=%~dp0"
set "self=%~f0"
set /a count=0, fixed=0, result=0
set "dropped="

rem Started by Explorer: CMD.EXE /c ""THIS SCRIPT" FILES", each file quoted
rem only when it holds a space.
set "raw=%cmdcmdline:"=|%"
if not defined raw goto find_tool
set "rest=%raw:*||=%"
if "%rest%"=="%raw%" goto find_tool
set "caller="
for /f "eol=< tokens=1* delims=|" %%a in ("%rest%") do (
  set "caller=%%~fa"
  set "rest=%%b"
)
if /i not "%caller%"=="%self%" goto find_tool
if not defined rest goto find_tool
if not "%rest:~-1%"=="|" goto find_tool
set "dropped=1"
set "rest=%rest:~0,-1%"

:find_tool
if exist "%here%Kestrel.exe" goto find_files
echo Kestrel.exe is not in the folder of this script:
echo "%here%"
echo Keep "%~nx0" beside Kestrel.exe and Kestrel.ini.
set "result=9009"
goto finish

:find_files
if not defined dropped goto from_arguments
:next_dropped
if not defined rest goto files_done
if "%rest:~0,1%"==" " (
  set "rest=%rest:~1%"
  goto next_dropped
)
set "file="
if "%rest:~0,1%"=="|" goto quoted_name
for /f "eol=< tokens=1* delims= " %%a in ("%rest%") do (
  set "file=%%a"
  set "rest=%%b"
)
goto fix_dropped
:quoted_name
for /f "eol=< tokens=1* delims=|" %%a in ("%rest%") do (
  set "file=%%a"
  set "rest=%%b"
)
:fix_dropped
rem Nothing left but bars (an empty pair of quotes).
if not defined file goto files_done
call :fix
goto next_dropped

rem Started from a console or another script: the arguments as given.
:from_arguments
if "%~1"=="" goto files_done
set "file=%~1"
call :fix
shift
goto from_arguments

:files_done
if not %count%==0 goto finish
echo Fix dropped file: makes the fixed copy of a BIOS update with Kestrel.exe.
echo.
echo Drop one or more BIOS update files on "%~nx0" in Explorer
echo (or on a shortcut to it). Kestrel.exe fixes each in turn, and this window
echo shows each report and its status until you press a key.
echo.
echo Or drag a file into this window now and press Enter (Enter alone closes it).
set "file="
set /p "file=File: "
if not defined file goto finish
set "file=%file:"=%"
if not defined file goto finish
call :fix

:finish
if %count% gtr 1 echo.
if %count% gtr 1 echo %fixed% of %count% files fixed.
echo.
echo Press any key to close this window.
pause >nul
if defined dropped exit %result%
exit /b %result%

rem Runs Kestrel.exe on "file" and shows how it ended; "result" keeps the
rem first status that was not 0. A file not fixed is shown to the
rem kestrel-check.exe beside Kestrel.exe, whose findings say why, and whose
rem advice ends the status line: what to do next.
rem The checker sees each file first: advice that ends "tell the author of
rem the database" is a mistake in the file's section of Kestrel.ini, which
rem a run could even pass with bytes its author never meant, so Kestrel.exe
rem is not run on it, and the advice names the line to mend.
:fix
set /a count+=1
echo.
echo ==== "%file%"
if not exist "%here%kestrel-check.exe" goto run
set "advice=%TEMP%\kestrel-advice-%RANDOM%%RANDOM%.txt"
set "advised="
"%here%kestrel-check.exe" --advice "%file%" >"%advice%" 2>nul
set "check_status=%errorlevel%"
for /f "usebackq delims=" %%a in ("%advice%") do set "advised=%%a"
if not defined advised goto checked
rem Without its quotes the advice is plain text between the quotes below.
set "advised=%advised:"=%"
if not "%advised:~-33%"==": tell the author of the database" goto checked
echo ---- kestrel-check.exe says:
"%here%kestrel-check.exe" "%file%"
for /f "usebackq delims=" %%a in ("%advice%") do echo ==== NOT fixed: %%a
del "%advice%" 2>nul
if "%result%"=="0" set "result=%check_status%"
exit /b
:checked
del "%advice%" 2>nul
:run
"%here%Kestrel.exe" "%file%"
set "status=%errorlevel%"
if "%status%"=="0" goto fixed
if "%result%"=="0" set "result=%status%"
if not exist "%here%kestrel-check.exe" goto not_fixed
echo ---- kestrel-check.exe says:
"%here%kestrel-check.exe" "%file%"
rem The advice goes through a file: a name on the command line of FOR /F
rem would be read unquoted there, and its parentheses end the command. FOR
rem expands it after the line was read, so what it holds stays text.
set "advice=%TEMP%\kestrel-advice-%RANDOM%%RANDOM%.txt"
set "advised="
"%here%kestrel-check.exe" --advice "%file%" >"%advice%" 2>nul
for /f "usebackq delims=" %%a in ("%advice%") do (
  echo ==== Status %status%: NOT fixed: %%a
  set "advised=1"
)
del "%advice%" 2>nul
if defined advised exit /b
:not_fixed
echo ==== Status %status%: NOT fixed. README.txt, "Exit statuses", tells why.
exit /b
:fixed
set /a fixed+=1
echo ==== Status 0: fixed.
exit /b
