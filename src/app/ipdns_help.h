#pragma once

#include <string>

namespace app {

// The commands of ipdns.
enum class IpdnsCommand { Trace, Name, Address, Owner };

// `ipdns --help`: every command, option and exit status. Also the source of the manual page
// ipdns(1) (help2man) and of the shell completion, which read its sections: a line ending in
// ':' starts a section, and each "  ITEM  text" line under it is an entry.
std::string GeneralHelp();

// `ipdns COMMAND --help`: the command's usage line, what it does, its options and its exit
// statuses, in the same words as the general help.
std::string CommandHelp(IpdnsCommand command);

// `ipdns --version`: the program, its package and its version, GNU style.
std::string VersionText();

}  // namespace app
