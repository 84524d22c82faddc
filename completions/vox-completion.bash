# SPDX-License-Identifier: BSD-3-Clause
# Bash completion for voxpack-hl and voxunpack-hl: long and short options, and file names for
# the positional arguments, the likely kind first (audio to encode; any file to decode, since the
# machine names its messages without a suffix). Names
# with blanks are completed whole, and an --option=value word counts as one option.

# _vox_dequote WORD: the word as the user means it, without a leading quote or backslashes.
_vox_dequote() {
  local word=$1
  case $word in
    \'*) word=${word#\'} ;;
    \"*) word=${word#\"} ;;
    *) word=${word//\\/} ;;
  esac
  printf '%s' "$word"
}

# _vox_files CUR PATTERN...: files matching any PATTERN, and folders; all files when none match.
_vox_files() {
  local cur pattern line
  cur=$(_vox_dequote "$1")
  shift
  COMPREPLY=()
  for pattern in "$@"; do
    while IFS= read -r line; do COMPREPLY+=("$line"); done < <(compgen -f -X "!$pattern" -- "$cur")
  done
  while IFS= read -r line; do COMPREPLY+=("$line"); done < <(compgen -d -- "$cur")
  if [ ${#COMPREPLY[@]} -eq 0 ]; then
    while IFS= read -r line; do COMPREPLY+=("$line"); done < <(compgen -f -- "$cur")
  fi
  # Each name once (a folder matches a pattern of files too), in a fixed order.
  if [ ${#COMPREPLY[@]} -gt 0 ]; then
    local -a unique=()
    while IFS= read -r line; do unique+=("$line"); done < <(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u)
    COMPREPLY=("${unique[@]}")
  fi
  compopt -o filenames 2>/dev/null
  return 0
}

# _vox_words: the words of the command line in _vox_w, with "--opt = value" (which bash splits
# at the "=") joined again, and the index of the word being completed in _vox_cword.
_vox_words() {
  _vox_w=()
  _vox_cword=0
  local i word joining=0
  for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
    word=${COMP_WORDS[i]}
    if [ ${#_vox_w[@]} -gt 0 ] && { [ "$word" = "=" ] || [ $joining -eq 1 ]; }; then
      _vox_w[${#_vox_w[@]} - 1]+=$word
      joining=0
      [ "$word" = "=" ] && joining=1
    else
      _vox_w+=("$word")
    fi
    [ "$i" -eq "$COMP_CWORD" ] && _vox_cword=$((${#_vox_w[@]} - 1))
  done
}

# _vox_complete OPTIONS ARG_OPTIONS FIRST_PATTERNS SECOND_PATTERNS
_vox_complete() {
  local options=$1 with_argument=$2 first=$3 second=$4
  _vox_words
  local cur=${_vox_w[_vox_cword]} prev=""
  [ "$_vox_cword" -gt 0 ] && prev=${_vox_w[_vox_cword - 1]}
  # A folder after --output-dir or --index, as its own word or after "=" (which bash
  # completes alone).
  if [ "$prev" = "--output-dir" ] || [ "$prev" = "--index" ] || [[ $cur == --output-dir=* ]] ||
    [[ $cur == --index=* ]]; then
    local line value=$cur
    [[ $cur == --*=* ]] && value=${cur#--*=}
    COMPREPLY=()
    while IFS= read -r line; do COMPREPLY+=("$line"); done < <(compgen -d -- "$(_vox_dequote "$value")")
    compopt -o filenames 2>/dev/null
    return 0
  fi
  # The kinds --format takes.
  if [ "$prev" = "--format" ] || [[ $cur == --format=* ]]; then
    COMPREPLY=($(compgen -W "wav flac opus ogg mp3" -- "${cur#--format=}"))
    return 0
  fi
  # A list of inputs after --files-from: any file.
  if [ "$prev" = "--files-from" ]; then
    _vox_files "$cur" "*"
    return 0
  fi
  case " $with_argument " in
    *" $prev "*) COMPREPLY=(); return 0 ;;
  esac
  if [[ $cur == --*=* ]]; then
    COMPREPLY=()  # the value of an option
    return 0
  fi
  if [[ $cur == -?* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return 0
  fi
  # Which positional argument is this? Count the earlier ones, skipping option arguments.
  local i positional=0 word
  for ((i = 1; i < _vox_cword; i++)); do
    word=${_vox_w[i]}
    if [[ $word == --*=* ]]; then
      continue
    elif [[ $word == -?* ]]; then
      case " $with_argument " in *" $word "*) ((i++)) ;; esac
    else
      ((positional++))
    fi
  done
  # voxunpack-hl --info and --output-dir take only inputs.
  [[ " ${_vox_w[*]} " == *" --info "* || " ${_vox_w[*]} " == *" --output-dir"* ]] && positional=0
  # The patterns split at blanks without being expanded against the current folder's files.
  local -a patterns
  if [ "$positional" -eq 0 ]; then
    read -r -a patterns <<< "$first"
  else
    read -r -a patterns <<< "$second"
  fi
  _vox_files "$cur" "${patterns[@]}"
}

_voxpack_hl() {
  _vox_complete "--tam --level --trim --limit --narrowband --wideband --ultra-wideband --quality --bitrate --vbr
    --vbr-max-bitrate --abr --vad --dtx --comp --nframes --denoise --agc --skeleton --comment
    --author --title --help --version --version-short --quiet --rate --stereo --le --be --8bit
    --16bit -n -w -u -h -v -V" \
    "--level --quality --bitrate --vbr-max-bitrate --abr --nframes --comp --rate --comment --author --title" \
    "*.wav *.WAV *.raw *.flac *.mp3 *.ogg *.opus *.aif *.aiff *.au *.caf *.w64 *.rf64" "*.spx"
}

_voxunpack_hl() {
  _vox_complete "--info --json --wav --output-dir --skip-existing --force --parents --format
    --keep-time --min-speech --skip-other --dry-run --recursive --files-from --null --jobs --shard --index --enh --no-enh --force-nb --force-wb --force-uwb --mono
    --stereo --rate --packet-loss --pf --no-pf --help --version --version-short --quiet -h -v -V -r" \
    "--rate --packet-loss --output-dir --format --min-speech --files-from --jobs --shard --index" \
    "*" "*.wav *.WAV *.raw *.flac *.opus *.ogg *.oga *.mp3"
}

complete -F _voxpack_hl voxpack-hl
complete -F _voxunpack_hl voxunpack-hl
