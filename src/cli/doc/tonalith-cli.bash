# bash completion for tonalith-cli
_tonalith_cli() {
  local cur prev words cword
  _init_completion || return
  local commands="info banks save render play arrange devices ports live config"
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case "${words[i]}" in
      --config) ((i++)) ;;
      -*) ;;
      *) command="${words[i]}"; break ;;
    esac
  done
  case "$prev" in
    --config|--bank|-o|--save|--record)
      _filedir
      return ;;
    --format)
      if [[ $command == save ]]; then COMPREPLY=($(compgen -W "0 1" -- "$cur"))
      else COMPREPLY=($(compgen -W "wav mp3 ogg flac ape wma" -- "$cur")); fi
      return ;;
    --bits) COMPREPLY=($(compgen -W "16 24 32f" -- "$cur")); return ;;
    --rate) COMPREPLY=($(compgen -W "22050 32000 44100 48000 88200 96000" -- "$cur")); return ;;
    --device)
      local IFS=$'\n'
      COMPREPLY=($(compgen -W "$(tonalith-cli devices 2>/dev/null | sed 's/  (default)$//')" -- "$cur"))
      return ;;
    --in|--midi-out|--bitrate|--gain|--start|--stop|--tempo-factor|--polyphony|--buffer|--max-length|--program)
      return ;;
  esac
  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands --config --help --version" -- "$cur"))
    return
  fi
  local options
  case "$command" in
    info) options="--json --bank --help" ;;
    banks) options="--json --save --help" ;;
    save) options="-o --format --help" ;;
    render) options="-o --format --bits --rate --bitrate --per-channel --long-names --bank --start --stop
                     --tempo-factor --gain --polyphony --bandlimited --max-length --help" ;;
    play) options="--device --bank --start --stop --tempo-factor --gain --polyphony --bandlimited --buffer
                   --midi-out --help" ;;
    arrange) options="-o --bank --help" ;;
    ports) options="--out --in --help" ;;
    live) options="--in --bank --program --record --device --rate --block --help" ;;
    devices) options="--help" ;;
    config)
      if ((cword == i + 1)); then
        COMPREPLY=($(compgen -W "get set list keys path reset restore --help" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "--force" -- "$cur"))
      fi
      return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    case "$command" in
      banks) _filedir '@(sf2|SF2|sfArk|sfark|dls|DLS|gig|GIG|sfz|SFZ|pat|PAT|404|wav|WAV|sfgrp)' ;;
      *) _filedir '@(mid|MID|midi|MIDI|kar|KAR|rmi|RMI|sfarr)' ;;
    esac
  fi
}
complete -F _tonalith_cli tonalith-cli
