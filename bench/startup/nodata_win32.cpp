// kelmora-nodata: kelmora.exe itself (its WinMain, window, handlers and resources) with the one
// step that writes the embedded database to its file replaced by one that writes nothing. The
// linker takes these definitions of unit res instead of the library's, so everything else
// the program does at start still runs: the folder is joined and checked, the window made,
// the form created, the pages painted. Its start is the floor of the window itself; what
// kelmora.exe takes over it is the database's copy. It answers no lookup.
#include "data/res.h"

namespace res {

void StartExtractResToFile(std::string_view, std::string_view, const std::string&) {}

void ExtractResToFile(std::string_view, std::string_view, const platform::PrivateFolder&,
                      const std::string&) {}

}  // namespace res
