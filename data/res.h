// Unit res: writes a resource of the program's own module to a file.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/os.h"
#include "platform/private_folder.h"

namespace res {

class ResourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes the resource `ResName` of type `ResType` (matched without regard to case) to
// `FileName`, replacing a regular file of that name. The bytes go from the module's memory
// straight to the file.
//
// The file appears whole or not at all, written as platform::os::WholeFileWrite writes every
// file: the bytes go to a temporary file in the same folder (on Linux one without a name until
// it is whole), which is flushed to the disk and then takes the place of the old file in one
// step; on failure nothing new is left behind and the old file is untouched. The folder must be
// private to this user (platform::PrivateFolder), and whatever stands at `FileName` other than a
// regular file (a symbolic link, a folder) is left alone and refused, so no link is ever written
// through.
//
// Throws ResourceError when the resource is missing and when anything on disk fails (folder
// refused, not writable, disk full, file-size limit), with a text that names the cause.
void ExtractResToFile(std::string_view ResName, std::string_view ResType,
                      const std::string& FileName);

// The same into the entry `Name` of a folder the caller already holds open and checked, so
// that the file goes where the caller's other file steps go even if the folder's path has
// come to name another folder since.
void ExtractResToFile(std::string_view ResName, std::string_view ResType,
                      const platform::PrivateFolder& Folder, const std::string& Name);

// Hands the system's file steps for one write to whoever wants to stand between (a test that
// makes a step fail on purpose) and gets back the steps to use.
using FileWriteStepsWrapper = std::function<std::unique_ptr<platform::os::FileWriteSteps>(
    std::unique_ptr<platform::os::FileWriteSteps>)>;

// As the form above, with the steps of a fresh write handed through WrapSteps first. Errors
// read as those of the other forms: the file and the cause.
void ExtractResToFile(std::string_view ResName, std::string_view ResType,
                      const platform::PrivateFolder& Folder, const std::string& Name,
                      const FileWriteStepsWrapper& WrapSteps);

// Begins ExtractResToFile's copy now, on a thread of its own, into a temporary file in
// FileName's folder, flushed to the disk there, so that a large resource is copied while the
// program does other start-up work. The next ExtractResToFile call waits for it; when that
// call is for the same resource, file name and folder, it only puts the finished copy in
// place, else the copy is dropped. Nothing is reported: whatever fails here, ExtractResToFile
// then writes the file itself and reports what goes wrong. A second call drops the first copy.
// A copy that is never put in place is removed at exit at the latest; on Linux it has no name
// until then, so that not even a killed process leaves it behind (on Windows a killed process
// leaves its temporary file, a hidden-by-name ".<name>.<random>.tmp", in the folder).
void StartExtractResToFile(std::string_view ResName, std::string_view ResType,
                           const std::string& FileName);

}  // namespace res
