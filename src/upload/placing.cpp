#include "upload/placing.h"

#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "support/run_end.h"
#include "support/text_field.h"
#include "upload/configuration.h"

namespace quillet {
namespace {

std::uint32_t DestinationLength(RecordFile& file, const std::string& destination) {
  file.OpenForRecords(destination, kDefaultRecordLength, Access::kRead, Sharing::kShared);
  const std::uint32_t length = file.Length();
  file.Close();
  return length;
}

}  // namespace

std::string LongDescriptionOf(const UploadRequest& request) {
  return request.ShortDescription + "\r\n\r\nUploaded by Quillet v" + std::string(kVersion);
}

std::string BaseNameOf(std::string_view sourcePath) {
  std::string name(sourcePath);
  for (auto cut = name.find('\\'); cut != std::string::npos; cut = name.find('\\'))
    name = TrimText(std::string_view(name).substr(cut + 1));
  name = TrimText(name);
  if (!IsValidShortFileName(name)) Raise(dos_error::kBadFileName);
  return name;
}

void PlaceFile(RecordFile& file, Host& host, const UploadRequest& request,
               const DatabaseConfig& database, const std::string& baseName) {
  const std::string destination = InDirectory(database.bytes, DatabaseConfig::kFilePath, baseName);

  // The probe leaves an empty placeholder that the copy replaces.
  if (DestinationLength(file, destination) > 0)
    Refuse({"Error - Specified filename already exists."});

  const std::string directory = TrimText(FieldToText(database.bytes, DatabaseConfig::kFilePath));
  Check(host.RunCommand("COPY " + request.SourcePath + " " + directory + " > nul."));

  if (DestinationLength(file, destination) == 0) {
    file.Delete(destination);
    Refuse({"Error - Destination directory does not exist."});
  }

  if (request.Mode == "M") file.Delete(request.SourcePath);
}

}  // namespace quillet
