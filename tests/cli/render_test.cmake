# tonalith-cli render: a real song with a real bank to WAV (mixed and per
# channel), and the failures that must leave no file and a non-zero status.
set(song /usr/share/games/openttd/baseset/openmsx/keep_on_rolling.mid)
set(bank /usr/share/sounds/sf2/TimGM6mb.sf2)
set(DIR ${WORK}/cli_render)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(CLI ${CLI} --config ${DIR}/Tonalith.ini)

function(expect_rc want)
  execute_process(COMMAND ${CLI} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL want)
    message(FATAL_ERROR "render ${ARGN}: status ${rc}, expected ${want}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# Four bars, mixed: the file named (with ".wav" in place of ".out") is printed.
expect_rc(0 render ${song} --bank ${bank} --stop 5 -o ${DIR}/song.out)
if(NOT out STREQUAL "${DIR}/song.wav\n")
  message(FATAL_ERROR "printed '${out}'")
endif()
file(SIZE ${DIR}/song.wav size)
file(READ ${DIR}/song.wav head LIMIT 4 HEX)
if(size LESS 400000 OR NOT head STREQUAL "52494646")
  message(FATAL_ERROR "song.wav: ${size} bytes, starts '${head}'")
endif()

# The bandlimited interpolation: the same length, other samples.
expect_rc(0 render ${song} --bank ${bank} --stop 5 --bandlimited -o ${DIR}/sinc.wav)
file(SIZE ${DIR}/sinc.wav sinc_size)
file(SHA256 ${DIR}/song.wav quadratic_hash)
file(SHA256 ${DIR}/sinc.wav sinc_hash)
if(NOT sinc_size EQUAL size OR sinc_hash STREQUAL quadratic_hash)
  message(FATAL_ERROR "--bandlimited: ${sinc_size} bytes against ${size}, hashes ${sinc_hash} ${quadratic_hash}")
endif()

# Per channel: one file per channel that sounds in the range, counted from 1
# (the drums come in at bar 3).
expect_rc(0 render ${song} --bank ${bank} --stop 5 --per-channel --bits 24 -o ${DIR}/parts.wav)
string(REGEX MATCHALL "parts\\[CHL[0-9][0-9]\\]\\.wav" parts "${out}")
list(LENGTH parts n)
if(n LESS 2)
  message(FATAL_ERROR "per-channel files: ${out}")
endif()
if(NOT out MATCHES "parts\\[CHL10\\]\\.wav")
  message(FATAL_ERROR "no drum file (channel 10): ${out}")
endif()

# Failures: no such folder, unknown format, unreadable song, bad position.
expect_rc(1 render ${song} --bank ${bank} -o ${DIR}/no/such/folder/x.wav)
if(NOT err MATCHES "Cannot create output wave file")
  message(FATAL_ERROR "missing folder: ${err}")
endif()
expect_rc(2 render ${song} --format aiff)
expect_rc(1 render ${DIR}/missing.mid -o ${DIR}/missing.wav)
expect_rc(2 render ${song} --start 0:1 -o ${DIR}/bad.wav)
file(GLOB left ${DIR}/.*part* ${DIR}/missing.wav ${DIR}/bad.wav)
if(left)
  message(FATAL_ERROR "failed renders left files: ${left}")
endif()
