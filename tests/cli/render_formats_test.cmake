# tonalith-cli render to every format: the decoders (ffprobe/ffmpeg) see the
# codec, rate, channels and length of the WAV render and the tags; FLAC
# decodes to the WAV render's samples bit for bit at 16 and 24 bits.
set(song /usr/share/games/openttd/baseset/openmsx/ultimate_run.mid)
set(bank /usr/share/sounds/sf2/TimGM6mb.sf2)
set(DIR ${WORK}/cli_render_formats)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(CLI ${CLI} --config ${DIR}/Tonalith.ini)

function(render name)
  execute_process(COMMAND ${CLI} render ${song} --bank ${bank} --stop 3 -o ${DIR}/${name} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "render ${name} ${ARGN}: status ${rc}\n${err}")
  endif()
endfunction()

function(probe file out_var)
  execute_process(COMMAND ffprobe -v error -select_streams a:0
                  -show_entries stream=codec_name,sample_rate,channels:format=duration -of csv=p=0 ${file}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ffprobe cannot read ${file}")
  endif()
  string(REPLACE "\n" "," out "${out}")
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

render(ref.wav)
probe(${DIR}/ref.wav ref)
string(REGEX MATCH "[0-9.]+,$" ref_duration "${ref}")
string(REPLACE "," "" ref_duration "${ref_duration}")

foreach(entry "mp3;mp3" "ogg;vorbis" "flac;flac" "ape;ape" "wma;wmav2")
  list(GET entry 0 format)
  list(GET entry 1 codec)
  render(out --format ${format})
  probe(${DIR}/out.${format} got)
  if(NOT got MATCHES "^${codec},44100,2,")
    message(FATAL_ERROR "${format}: ffprobe says ${got}")
  endif()
  # The tags every writer puts in: the file's name as title, and the comment.
  execute_process(COMMAND ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 ${DIR}/out.${format}
                  OUTPUT_VARIABLE tags)
  if(NOT tags MATCHES "=out\n" OR NOT tags MATCHES "Made with Tonalith")
    message(FATAL_ERROR "${format}: tags are\n${tags}")
  endif()
  string(REGEX MATCH "[0-9.]+,$" duration "${got}")
  string(REPLACE "," "" duration "${duration}")
  # Within one block (2048 samples, 46 ms) plus the codec's own padding frame.
  string(REGEX REPLACE "\\..*" "" whole "${duration}")
  string(REGEX REPLACE "\\..*" "" ref_whole "${ref_duration}")
  string(REGEX REPLACE "^[0-9]+\\.([0-9][0-9][0-9]).*" "\\1" frac "${duration}")
  string(REGEX REPLACE "^[0-9]+\\.([0-9][0-9][0-9]).*" "\\1" ref_frac "${ref_duration}")
  math(EXPR diff_ms "(${whole} * 1000 + 1${frac} - 1000) - (${ref_whole} * 1000 + 1${ref_frac} - 1000)")
  if(diff_ms LESS -100 OR diff_ms GREATER 100)
    message(FATAL_ERROR "${format}: ${duration} s against ${ref_duration} s of WAV")
  endif()
endforeach()

foreach(bits 16 24)
  render(lossless${bits}.wav --bits ${bits})
  render(lossless${bits}.flac --bits ${bits})
  execute_process(COMMAND ffmpeg -v error -i ${DIR}/lossless${bits}.flac -f s${bits}le -y ${DIR}/decoded${bits}.raw
                  RESULT_VARIABLE rc)
  file(READ ${DIR}/lossless${bits}.wav wav HEX OFFSET 44)
  file(READ ${DIR}/decoded${bits}.raw raw HEX)
  if(NOT rc EQUAL 0 OR NOT wav STREQUAL raw)
    message(FATAL_ERROR "FLAC at ${bits} bits does not decode to the WAV render")
  endif()
endforeach()
