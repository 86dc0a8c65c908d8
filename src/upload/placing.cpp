#include "upload/placing.h"

#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "support/run_end.h"
#include "support/text_field.h"

namespace quillet {
namespace {

// Probes the destination and returns its length. A missing destination is
// created by the probe's open: the empty placeholder that the copy
// replaces.
std::uint32_t ProbeDestination(BoardFiles& files, const std::string& destination,
                               CallSite where = CallSite::current()) {
  return files.ProbeFile(destination, kDefaultRecordLength, where).length;
}

}  // namespace

std::string BaseNameOf(std::string_view sourcePath) {
  std::string name(sourcePath);
  for (auto cut = name.find('\\'); cut != std::string::npos; cut = name.find('\\'))
    name = TrimText(std::string_view(name).substr(cut + 1));
  name = TrimText(name);
  if (!IsValidShortFileName(name)) Raise(dos_error::kBadFileName);
  return name;
}

void PlaceFile(BoardFiles& files, const UploadRequest& request, const DatabaseConfig& database,
               const std::string& baseName) {
  const std::string destination = database.FileNamed(baseName);

  if (ProbeDestination(files, destination) > 0)
    Refuse({"Error - Specified filename already exists."});

  const std::string command =
      "COPY " + request.sourcePath + " " + database.FileDirectory() + " > nul.";
  if (command.size() > kLongestCommand) Raise(dos_error::kIllegalFunctionCall);
  Check(files.host().RunCommand(command));

  if (ProbeDestination(files, destination) == 0) {
    files.Delete(destination);
    Refuse({"Error - Destination directory does not exist."});
  }

  if (request.mode == UploadMode::kMove) files.Delete(request.sourcePath);
}

}  // namespace quillet
