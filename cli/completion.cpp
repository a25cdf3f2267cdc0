// Writes fatura-cli's bash completion from its table of commands and options: the build installs
// what this prints. File names with spaces stay whole.
#include <cstdio>
#include <string>

#include "cli/cli.h"

// The loops fill two kinds of list. Commands and options are joined by spaces for compgen -W, the
// others by | as case patterns. A pattern list needs at least one name, since bash rejects a
// branch without a pattern.
int main() {
  std::string commands, options, files, stylesheets, none, fileCommands;
  for (const cli::Command& c : cli::Commands()) {
    commands += std::string(commands.empty() ? "" : " ") + c.name;
    if (c.argument == cli::Argument::File || c.argument == cli::Argument::Files)
      fileCommands += std::string(fileCommands.empty() ? "" : "|") + c.name;
  }
  for (const cli::Option& o : cli::Options()) {
    // Both spellings make one pattern: output with the short name o gives --output|-o.
    std::string names = std::string("--") + o.name;
    if (o.shortName) names += std::string("|-") + o.shortName;
    options += std::string(options.empty() ? "" : " ") + "--" + o.name +
               (o.shortName ? std::string(" -") + o.shortName : "");
    // After an option without a value the next word is completed as usual, so it must stay out of
    // the patterns tried on $prev.
    if (!o.takesValue) continue;
    // Values with no completion of their own go to none, whose branch returns without suggestions
    // instead of offering command names.
    std::string& kind = o.completion == cli::Completion::File         ? files
                        : o.completion == cli::Completion::Stylesheet ? stylesheets
                                                                      : none;
    kind += (kind.empty() ? "" : "|") + names;
  }
  // The arguments fill the %s in order, and a literal percent sign added to the script must be
  // doubled. compgen -X with ! keeps only matching names, so directories are added separately to
  // let the user descend into them.
  std::printf(
      "# bash completion for fatura-cli, made from its table of commands and options\n"
      "_fatura_cli() {\n"
      "  local cur prev commands options\n"
      "  cur=${COMP_WORDS[COMP_CWORD]}\n"
      "  prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  commands=\"%s\"\n"
      "  options=\"%s\"\n"
      "  case $prev in\n"
      "    %s)\n"
      "      compopt -o filenames 2>/dev/null\n"
      "      mapfile -t COMPREPLY < <(compgen -f -- \"$cur\"); return ;;\n"
      "    %s)\n"
      "      mapfile -t COMPREPLY < <(compgen -W \"own default\" -- \"$cur\"); return ;;\n"
      "    %s)\n"
      "      return ;;\n"
      "  esac\n"
      "  local word command=\"\"\n"
      "  for word in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n"
      "    case \" $commands \" in *\" $word \"*) command=$word ;; esac\n"
      "  done\n"
      "  if [[ $cur == -* ]]; then\n"
      "    mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
      "  elif [ -z \"$command\" ]; then\n"
      "    mapfile -t COMPREPLY < <(compgen -W \"$commands\" -- \"$cur\")\n"
      "  else\n"
      "    case $command in\n"
      "      %s)\n"
      "        compopt -o filenames 2>/dev/null\n"
      "        mapfile -t COMPREPLY < <(compgen -f -X '!*.[xX][mM][lL]' -- \"$cur\"; compgen -f -X "
      "'!*.[zZ][iI][pP]' -- \"$cur\"; compgen -d -- \"$cur\") ;;\n"
      "    esac\n"
      "  fi\n"
      "}\n"
      "complete -F _fatura_cli fatura-cli\n",
      commands.c_str(), options.c_str(), files.c_str(), stylesheets.c_str(), none.c_str(),
      fileCommands.c_str());
  return 0;
}
