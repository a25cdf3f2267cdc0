# bash completion for fatura-cli
_fatura_cli() {
  local cur prev commands options
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  commands="connect list get show render verify sync search archived archive-info"
  options="--help --version --host --namespace --url --wsdl --user --password-file --wsdl-mode --cacert
           --trace --from --to --output -o --stylesheet --json --signer-ca --min --max --archive"
  case $prev in
    --password-file|--cacert|--trace|--signer-ca|--output|-o|--archive)
      COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --stylesheet)
      COMPREPLY=($(compgen -W "own default" -- "$cur")); return ;;
    --host|--namespace|--url|--wsdl|--user|--from|--to|--min|--max)
      return ;;
  esac
  local word command=""
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case " $commands " in *" $word "*) command=$word ;; esac
  done
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [ -z "$command" ]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
  else
    case $command in
      show|render|verify) COMPREPLY=($(compgen -f -X '!*.xml' -- "$cur") $(compgen -d -- "$cur")) ;;
    esac
  fi
}
complete -F _fatura_cli fatura-cli
