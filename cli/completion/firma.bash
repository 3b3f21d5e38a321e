# Bash completion of the firma program: its commands, the topics of `firma help`, each
# command's options, and the directories and files its options take. A test compares the
# lists below with the program's parser.

# The program's own options, taken before or after the command.
_firma_global="-h --help -V --version -q --quiet -v --verbose"

# The options of a command (its path, words joined by blanks), the program's included.
_firma_options() {
  local own
  case $1 in
    "") own="" ;;
    select) own="--data --demo --year --dry-run --month --firma-id --warehouse --no-warehouse-check --no-print-settings --json" ;;
    demo) own="--sql --postgres" ;;
    settings) own="" ;;
    "settings list") own="--data --year --json" ;;
    "settings get" | "settings set") own="--data --year --json" ;;
    check) own="--from --find --year --all-years -j --jobs --timeout --format --writes --output" ;;
    help) own="" ;;
  esac
  echo "$own $_firma_global"
}

# The commands below a command.
_firma_commands() {
  case $1 in
    "") echo "select demo settings check help" ;;
    settings) echo "list get set" ;;
  esac
}

# The options that take a value, which is not a command or an argument.
_firma_takes_value() {
  case $1 in
    --data | --year | --month | --firma-id | --warehouse | --postgres | --from | --find | -j | --jobs | --timeout | --format | --output) return 0 ;;
  esac
  return 1
}

_firma() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # --option=value: bash gives the "=" a word of its own, and completes what follows it.
  if [[ $cur == "=" ]]; then
    cur=""
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  COMPREPLY=()

  # The command path given so far, and the words after it that are not options.
  local path="" arguments=0 i word topics=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == -* ]]; then
      if _firma_takes_value "$word"; then
        [[ ${COMP_WORDS[i + 1]} == "=" ]] && ((i++))
        ((i++))
      fi
      continue
    fi
    if [[ $path == help* ]]; then
      topics="$topics $word"
      continue
    fi
    local below
    below=$(_firma_commands "$path")
    if [[ " $below " == *" $word "* ]]; then
      path="${path:+$path }$word"
    else
      ((arguments++))
    fi
  done

  # The value of an option.
  case $prev in
    --data | --find) COMPREPLY=($(compgen -d -- "$cur")) ;;
    --output | --from) COMPREPLY=($(compgen -f -- "$cur")) ;;
    --format) COMPREPLY=($(compgen -W "table tsv csv jsonl html" -- "$cur")) ;;
  esac
  # Any other value is the user's to type.
  _firma_takes_value "$prev" && return 0

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_firma_options "$path")" -- "$cur"))
    return 0
  fi
  case $path in
    help)
      # The topics of help: a command, and below settings its own.
      local topic=${topics# }
      if [[ -z $topic ]]; then
        COMPREPLY=($(compgen -W "$(_firma_commands "")" -- "$cur"))
      elif [[ $topic == settings ]]; then
        COMPREPLY=($(compgen -W "$(_firma_commands settings)" -- "$cur"))
      fi
      ;;
    "" | settings) COMPREPLY=($(compgen -W "$(_firma_commands "$path")" -- "$cur")) ;;
    # The data set's directory comes after the command's other arguments.
    demo | select | "settings list") ((arguments == 0)) && COMPREPLY=($(compgen -d -- "$cur")) ;;
    "settings get") ((arguments == 1)) && COMPREPLY=($(compgen -d -- "$cur")) ;;
    "settings set") ((arguments == 2)) && COMPREPLY=($(compgen -d -- "$cur")) ;;
    check) COMPREPLY=($(compgen -d -- "$cur")) ;;
  esac
  return 0
}

complete -F _firma firma
