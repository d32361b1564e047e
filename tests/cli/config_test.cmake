# tonalith-cli config: reading, changing, listing, resetting and restoring a
# settings file named with --config (before or after the command name), and
# the default location under XDG_CONFIG_HOME.
set(DIR ${WORK}/config_test)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(INI ${DIR}/Tonalith.ini)

function(run expect_rc expect_out)
  execute_process(COMMAND ${CLI} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "tonalith-cli ${ARGN}: exit ${rc}, expected ${expect_rc}\n${out}${err}")
  endif()
  if(NOT "${expect_out}" STREQUAL "*" AND NOT "${out}" STREQUAL "${expect_out}")
    message(FATAL_ERROR "tonalith-cli ${ARGN}: printed\n[${out}]\nexpected\n[${expect_out}]")
  endif()
endfunction()

# Defaults come from the key table; reading creates nothing.
run(0 "3\n" --config ${INI} config get Options "Small Buffer Size")
run(1 "" --config ${INI} config get Options "No such key")
if(EXISTS ${INI})
  message(FATAL_ERROR "reading created the settings file")
endif()

# Writing checks the key's type and range.
run(2 "" config --config ${INI} set Options "Small Buffer Size" 9)
run(0 "" config set options "small buffer size" 1 --config=${INI})
run(0 "" config --config ${INI} set Options "Open last file" no)
run(0 "" config --config ${INI} set "VST Folders" "/usr/lib/vst" 1)
run(0 "1\n" --config ${INI} config get OPTIONS "Small Buffer Size")
run(0 "[Options]\nSmall Buffer Size=1\nOpen last file=0\n" --config ${INI} config list Options)
run(0 "[Options]\nSmall Buffer Size=1\nOpen last file=0\n\n[VST Folders]\n/usr/lib/vst=1\n" --config ${INI} config list)
run(1 "" --config ${INI} config list Karaoke)

# A refusal: exit status `expect_rc` and a message holding `expect_err`.
function(refused expect_rc expect_err)
  execute_process(COMMAND ${CLI} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${err}" "${expect_err}" at)
  if(NOT rc EQUAL expect_rc OR at EQUAL -1)
    message(FATAL_ERROR "tonalith-cli ${ARGN}: exit ${rc}, expected ${expect_rc} and \"${expect_err}\"\n${out}${err}")
  endif()
endfunction()

# Names that would read back as something else are refused, and the file
# stays as it was: a key "[Files]" would start a section of its own. (The
# names go quoted and one by one: CMake lists would split or join them.)
function(refused_name section key)
  execute_process(COMMAND ${CLI} --config ${INI} config set "${section}" "${key}" 1
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  string(FIND "${err}" "cannot store" at)
  if(NOT rc EQUAL 2 OR at EQUAL -1)
    message(FATAL_ERROR "section \"${section}\", key \"${key}\": exit ${rc}\n${err}")
  endif()
endfunction()
file(READ ${INI} before)
refused_name(Options "a=b")
refused_name(Options [=[;k]=])
refused_name(Options "[Files]")
refused_name(Options "#k")
refused_name("A]B" k)
refused_name("[Files]" k)
# A read-only settings file is never replaced, even by root.
file(CHMOD ${INI} PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
refused(1 "read-only" --config ${INI} config set Options "Small Buffer Size" 2)
file(CHMOD ${INI} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(READ ${INI} after)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "a refused change altered the settings file:\n${after}")
endif()
# A settings file that cannot be read stops every command but those that
# find, reset or restore it, rather than running on defaults.
file(MAKE_DIRECTORY ${DIR}/folder.ini)
refused(1 "cannot read the settings file" --config ${DIR}/folder.ini config get Options "Small Buffer Size")
refused(1 "cannot read the settings file" --config ${DIR}/folder.ini info ${INI})
run(0 "${DIR}/folder.ini\n" --config ${DIR}/folder.ini config path)
file(REMOVE_RECURSE ${DIR}/folder.ini)

# An older file reads with the migrated value.
file(WRITE ${DIR}/old.ini "[Options]\r\nMidiInputPort=2\r\nRender quality=0\r\n")
run(0 "2\n" --config ${DIR}/old.ini config get Options MidiInputPort0)
run(0 "22050\n" --config ${DIR}/old.ini config get Options "Output sample rate")

# Reset moves the file to the backup; restore copies it back.
run(1 "" --config ${INI} config restore)
run(0 "*" --config ${INI} config reset)
if(EXISTS ${INI} OR NOT EXISTS ${DIR}/Tonalith_ini.bak)
  message(FATAL_ERROR "reset did not make the settings file the backup")
endif()
run(0 "3\n" --config ${INI} config get Options "Small Buffer Size")
run(0 "*" --config ${INI} config restore)
run(0 "1\n" --config ${INI} config get Options "Small Buffer Size")
if(NOT EXISTS ${DIR}/Tonalith_ini.bak)
  message(FATAL_ERROR "restore removed the backup")
endif()
run(2 "" --config ${INI} config reset --force)
run(2 "" --config ${DIR}/missing/folder/x.ini config path)

# Without --config the file lives in $XDG_CONFIG_HOME/Tonalith.
execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${DIR}/xdg ${CLI} config set Options Language 1031
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS ${DIR}/xdg/Tonalith/Tonalith.ini)
  message(FATAL_ERROR "the default settings file is not in XDG_CONFIG_HOME/Tonalith (exit ${rc})")
endif()
file(REMOVE_RECURSE ${DIR})
