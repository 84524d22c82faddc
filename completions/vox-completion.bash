# Bash completion for voxpack-hl and voxunpack-hl: long and short options, and file names for
# the positional arguments, the likely kind first (audio to encode, streams to decode).

# _vox_files PATTERN...: files matching any PATTERN, and folders; all files when none match.
_vox_files() {
  local cur=$1 pattern
  shift
  COMPREPLY=()
  for pattern in "$@"; do
    COMPREPLY+=($(compgen -f -X "!$pattern" -- "$cur"))
  done
  COMPREPLY+=($(compgen -d -- "$cur"))
  [ ${#COMPREPLY[@]} -eq 0 ] && COMPREPLY=($(compgen -f -- "$cur"))
  compopt -o filenames 2>/dev/null
  return 0
}

# _vox_complete OPTIONS ARG_OPTIONS FIRST_PATTERNS SECOND_PATTERNS
_vox_complete() {
  local options=$1 with_argument=$2 first=$3 second=$4
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  case " $with_argument " in
    *" $prev "*) COMPREPLY=(); return 0 ;;
  esac
  if [[ $cur == -?* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return 0
  fi
  # Which positional argument is this? Count the earlier ones, skipping option arguments.
  local i positional=0 word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == -?* ]]; then
      case " $with_argument " in *" $word "*) ((i++)) ;; esac
    else
      ((positional++))
    fi
  done
  # voxunpack-hl --info takes only inputs.
  [[ " ${COMP_WORDS[*]} " == *" --info "* ]] && positional=0
  if [ "$positional" -eq 0 ]; then
    _vox_files "$cur" $first
  else
    _vox_files "$cur" $second
  fi
}

_voxpack_hl() {
  _vox_complete "--tam --narrowband --wideband --ultra-wideband --quality --bitrate --vbr
    --vbr-max-bitrate --abr --vad --dtx --comp --nframes --denoise --agc --skeleton --comment
    --author --title --help --version --version-short --quiet --rate --stereo --le --be --8bit
    --16bit -n -w -u -h -v -V" \
    "--quality --bitrate --vbr-max-bitrate --abr --nframes --comp --rate --comment --author --title" \
    "*.wav *.WAV *.raw" "*.spx"
}

_voxunpack_hl() {
  _vox_complete "--info --json --wav --enh --no-enh --force-nb --force-wb --force-uwb --mono --stereo --rate
    --packet-loss --pf --no-pf --help --version --version-short --quiet -h -v -V" \
    "--rate --packet-loss" \
    "*.spx" "*.wav *.WAV *.raw"
}

complete -F _voxpack_hl voxpack-hl
complete -F _voxunpack_hl voxunpack-hl
