/*
 * Builds small archives for tests: ZIP, LZH, RAR and CAB field by field, and further formats
 * through libarchive. The handmade formats append little-endian fields to strings with Put16 and
 * Put32, so the order of the calls is the layout on disk. Sizes, offsets and checksums are worked
 * out before the header that carries them is written. Every member gets the same fixed time stamp,
 * and a member with a feature the chosen maker does not support raises invalid_argument.
 */
#include "testing/archive_makers.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace quillet::test_archives {
namespace {

// Low byte first, whatever the machine's own byte order: 0x1234 becomes 0x34, 0x12. Bits above the
// sixteenth are dropped.
void Put16(std::string& out, std::uint32_t value) {
  out += char(value & 0xFF);
  out += char((value >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// 1 June 1994, 12:00, as DOS stamps it.
constexpr std::uint32_t kDosTime = 12 << 11;
// The year since 1980 sits from bit 9 up, the month in bits 5 to 8 and the day in bits 0 to 4: 14,
// 6 and 1 give 0x1CC1.
constexpr std::uint32_t kDosDate = ((1994 - 1980) << 9) | (6 << 5) | 1;

// Called by the makers that cannot encrypt, so that a marked member is refused instead of being
// written in the clear.
void RequirePlain(const Member& member) {
  if (member.encrypted) throw std::invalid_argument("only a stored ZIP encrypts its members");
}

// Called by the makers that build the whole archive in a string and write only `data`; dropping
// `zeros` silently would give a member of the wrong size.
void RequireStored(const Member& member) {
  if (member.zeros != 0) throw std::invalid_argument("stored archives hold their bytes");
}

}  // namespace

// Works bit by bit from the low end. 0 - (crc & 1) is all ones when the low bit is set and zero
// otherwise, so the polynomial is applied without a branch. The register starts as all ones and is
// inverted at the end: empty input gives 0, and "123456789" gives 0xCBF43926.
std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// The same bitwise scheme as Crc32, but starting from 0 and without the final inversion.
// "123456789" gives 0xBB3D.
std::uint16_t Crc16(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = std::uint16_t((crc >> 1) ^ (0xA001 & (0 - (crc & 1))));
  }
  return crc;
}

namespace {

// The flags of a stored member: bit 0, encrypted.
std::uint32_t ZipFlags(const Member& member) { return member.encrypted ? 1 : 0; }
// The version a reader needs: 2.0 for an encrypted member, else 1.0.
std::uint32_t ZipVersion(const Member& member) { return member.encrypted ? 20 : 10; }
// The size the archive holds of a member of `size` bytes: an encrypted
// one's has its 12-byte encryption header before it.
std::uint32_t ZipPacked(const Member& member, std::uint32_t size) { return size + (member.encrypted ? 12 : 0); }

// A stored member's local header, up to its data.
std::string LocalHeader(const Member& member, std::uint32_t crc, std::uint32_t size) {
  // Signature, version needed, flags, method 0 (stored).
  std::string out;
  Put32(out, 0x04034B50);
  Put16(out, ZipVersion(member));
  Put16(out, ZipFlags(member));
  Put16(out, 0);
  Put16(out, kDosTime);
  Put16(out, kDosDate);
  Put32(out, crc);
  // The packed size includes the encryption header, the size after it does not: 100 encrypted
  // bytes are recorded as 112 and 100.
  Put32(out, ZipPacked(member, size));
  Put32(out, size);
  // The lengths of the name and the extra field close the fixed part. The name follows at once,
  // and the data must come directly after it.
  Put16(out, std::uint32_t(member.name.size()));
  Put16(out, 0);
  return out + member.name;
}

// Its central directory record, made by MS-DOS (host 0), version 2.0.
std::string CentralRecord(const Member& member, std::uint32_t crc, std::uint32_t size,
                          std::uint32_t offset) {
  std::string central;
  Put32(central, 0x02014B50);
  Put16(central, 20);
  // From here to the sizes the fields repeat the local header, and both must agree, since readers
  // may use either copy.
  Put16(central, ZipVersion(member));
  Put16(central, ZipFlags(member));
  Put16(central, 0);
  Put16(central, kDosTime);
  Put16(central, kDosDate);
  Put32(central, crc);
  Put32(central, ZipPacked(member, size));
  Put32(central, size);
  Put16(central, std::uint32_t(member.name.size()));
  Put16(central, 0);  // extra field
  Put16(central, 0);  // comment
  Put16(central, 0);  // disk
  Put16(central, 0);  // internal attributes
  Put32(central, 0x20);  // the archive attribute
  // Where the member's local header starts, counted from the beginning of the archive.
  Put32(central, offset);
  return central + member.name;
}

std::string EndRecord(std::size_t members, std::size_t centralSize, std::uint32_t centralOffset) {
  std::string out;
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  // The number of entries on this disk, then in the whole archive; they are equal because there is
  // only one disk.
  Put16(out, std::uint32_t(members));
  Put16(out, std::uint32_t(members));
  Put32(out, std::uint32_t(centralSize));
  Put32(out, centralOffset);
  Put16(out, 0);
  return out;
}

// One byte into a running CRC-32, by a table.
std::uint32_t CrcStep(std::uint32_t crc, unsigned char byte) {
  // Built once, on the first call. Entry n is what eight of Crc32's bit steps make of n, so one
  // lookup replaces eight steps.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
      t[n] = c;
    }
    return t;
  }();
  return table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// The CRC-32 of `bytes` followed by `zeros` zero bytes.
std::uint32_t Crc32WithZeros(std::string_view bytes, std::uint64_t zeros) {
  // Gives the same result as Crc32 over the joined bytes without holding the zeros in memory. The
  // table keeps this bearable for members of many MiB.
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : bytes) crc = CrcStep(crc, byte);
  for (std::uint64_t i = 0; i < zeros; ++i) crc = CrcStep(crc, 0);
  return ~crc;
}

// The traditional PKWARE cipher: three keys, stirred by each plain byte.
class ZipCipher {
 public:
  // The passphrase is stirred in before any data, so the keys already depend on it when the first
  // byte is encrypted.
  explicit ZipCipher(std::string_view passphrase) {
    for (unsigned char byte : passphrase) Stir(byte);
  }
  std::string Encrypt(std::string_view plain) {
    std::string out;
    for (unsigned char byte : plain) {
      // The stream byte comes from the low 16 bits of the third key. The product of two 16-bit
      // values fits in 32 bits, and its second byte is the one used.
      const std::uint32_t stream = (keys_[2] | 2) & 0xFFFF;
      out += char(byte ^ (((stream * (stream ^ 1)) >> 8) & 0xFF));
      // Stirs in the plain byte, not the encrypted one. A reader recovers the plain byte first and
      // can then move its keys in step.
      Stir(byte);
    }
    return out;
  }

 private:
  // The order is fixed: each key takes in the new value of the one before it. The multiplication
  // wraps at 32 bits, as the cipher requires.
  void Stir(unsigned char byte) {
    keys_[0] = CrcStep(keys_[0], byte);
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813 + 1;
    keys_[2] = CrcStep(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
  }
  std::array<std::uint32_t, 3> keys_ = {0x12345678, 0x23456789, 0x34567890};
};

// A stored member's data as the archive holds it: an encrypted one behind
// its 12-byte header, whose last byte is the CRC's high byte, a reader's
// check of the passphrase.
std::string ZipData(const Member& member, std::uint32_t crc) {
  if (!member.encrypted) return member.data;
  // Eleven fixed characters plus the CRC byte make the 12 bytes that ZipPacked adds. With no
  // random part, the same member gives the same bytes on every run.
  std::string header = "quillet-hdr";
  header += char(crc >> 24);
  ZipCipher cipher(kPassphrase);
  // Header and data go through one cipher in a single run, because the keys left by the header
  // encrypt the first data byte.
  return cipher.Encrypt(header + member.data);
}

}  // namespace

// Appends each local header with its data while collecting the central records apart, then joins
// the two and adds the end record.
std::string StoredZip(const Members& members) {
  std::string out;
  std::string central;
  for (const Member& member : members) {
    RequireStored(member);
    // Taken before anything of this member is appended, so it points at its local header.
    const std::uint32_t offset = std::uint32_t(out.size());
    const std::uint32_t crc = Crc32(member.data);
    const std::uint32_t size = std::uint32_t(member.data.size());
    out += LocalHeader(member, crc, size) + ZipData(member, crc);
    central += CentralRecord(member, crc, size, offset);
  }
  const std::uint32_t centralOffset = std::uint32_t(out.size());
  return out + central + EndRecord(members.size(), central.size(), centralOffset);
}

void WriteStoredZip(const std::filesystem::path& file, const Members& members) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::string central;
  std::uint64_t at = 0;
  // Keeps `at` equal to the position in the file, from which the offsets are taken.
  auto put = [&](const std::string& bytes) {
    out.write(bytes.data(), std::streamsize(bytes.size()));
    at += bytes.size();
  };
  for (const Member& member : members) {
    RequirePlain(member);
    const std::uint32_t offset = std::uint32_t(at);
    const std::uint32_t crc = Crc32WithZeros(member.data, member.zeros);
    const std::uint32_t size = std::uint32_t(member.data.size() + member.zeros);
    put(LocalHeader(member, crc, size) + member.data);
    if (member.zeros > 0) {
      // Skips over the zeros, which then read back as zero bytes. At least the central directory
      // and end record are written later, so the file does not end in a hole.
      out.seekp(std::streamoff(member.zeros), std::ios::cur);
      at += member.zeros;
    }
    central += CentralRecord(member, crc, size, offset);
  }
  // The argument is complete before put moves `at`, so the end record receives the start of the
  // central directory.
  put(central + EndRecord(members.size(), central.size(), std::uint32_t(at)));
  // Error bits stay set on the stream, so this one test also catches a failed open or an earlier
  // failed write.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string StoredLzh(const Members& members) {
  std::string out;
  for (const Member& member : members) {
    RequirePlain(member);
    RequireStored(member);
    // From the method on: method, packed and original sizes, time and date,
    // attribute, header level 0, name, CRC-16 of the data.
    std::string header = "-lh0-";
    Put32(header, std::uint32_t(member.data.size()));
    Put32(header, std::uint32_t(member.data.size()));
    Put16(header, kDosTime);
    Put16(header, kDosDate);
    header += char(0x20);
    header += char(0);
    header += char(member.name.size());
    header += member.name;
    Put16(header, Crc16(member.data));
    // The header checksum is the sum of the header's bytes modulo 256, leaving out the size and
    // checksum bytes themselves.
    unsigned sum = 0;
    for (unsigned char byte : header) sum += byte;
    // Also excludes the two leading bytes. The fixed fields take 22, so the name "A.TXT" gives 27.
    out += char(header.size());
    out += char(sum & 0xFF);
    out += header;
    out += member.data;
  }
  out += char(0);  // the end of the archive
  return out;
}

namespace {

// A RAR block: its CRC (the low half of the CRC-32 of the rest), then the rest.
void PutRarBlock(std::string& out, const std::string& block) {
  Put16(out, Crc32(block) & 0xFFFF);
  out += block;
}

}  // namespace

std::string StoredRar(const Members& members) {
  // The explicit length keeps the final zero byte, which is part of the signature.
  std::string out = std::string("Rar!\x1A\x07\x00", 7);
  std::string main;
  main += char(0x73);
  Put16(main, 0);   // flags
  // Block sizes include the two CRC bytes that PutRarBlock puts in front: 2 + 1 + 2 + 2 + 2 + 4 =
  // 13.
  Put16(main, 13);  // size
  Put16(main, 0);   // reserved
  Put32(main, 0);
  PutRarBlock(out, main);
  for (const Member& member : members) {
    RequirePlain(member);
    RequireStored(member);
    std::string file;
    file += char(0x74);
    Put16(file, 0x8000);  // the data follows the header
    // 32 is the fixed part of a file header with its CRC; a name of 5 characters makes it 37. The
    // data is not counted here but in the packed size.
    Put16(file, std::uint32_t(32 + member.name.size()));
    Put32(file, std::uint32_t(member.data.size()));  // packed
    Put32(file, std::uint32_t(member.data.size()));  // unpacked
    file += char(0);  // made on MS-DOS
    Put32(file, Crc32(member.data));
    Put16(file, kDosTime);
    Put16(file, kDosDate);
    file += char(20);    // version needed, 2.0
    file += char(0x30);  // store
    Put16(file, std::uint32_t(member.name.size()));
    Put32(file, 0x20);
    file += member.name;
    PutRarBlock(out, file);
    // Appended outside the block, so the block's CRC covers the header only; the data has its own
    // CRC-32 in the header.
    out += member.data;
  }
  std::string end;
  end += char(0x7B);
  Put16(end, 0x4000);
  Put16(end, 7);
  PutRarBlock(out, end);
  return out;
}

// Collects the file entries and the data first, because the header at the front needs the length
// of both.
std::string StoredCab(const Members& members) {
  std::string files;
  std::string data;
  for (const Member& member : members) {
    RequirePlain(member);
    RequireStored(member);
    Put32(files, std::uint32_t(member.data.size()));
    // Read before this member's data is added: members of 5 and 3 bytes get the offsets 0 and 5.
    Put32(files, std::uint32_t(data.size()));  // offset in the folder
    Put16(files, 0);                           // folder 0
    // The date comes before the time here, the reverse of the order in the other three formats.
    Put16(files, kDosDate);
    Put16(files, kDosTime);
    Put16(files, 0x20);
    files += member.name;
    files += char(0);
    data += member.data;
  }
  if (data.size() > 0x8000) throw std::invalid_argument("one data block holds at most 32 KiB");
  constexpr std::uint32_t kHeader = 36;
  constexpr std::uint32_t kFolder = 8;
  // The data follows the header, the folder and the file entries. An entry takes 16 bytes plus its
  // name and a zero byte, so a single "A.TXT" puts the data at 36 + 8 + 22 = 66.
  const std::uint32_t dataOffset = kHeader + kFolder + std::uint32_t(files.size());
  std::string out = "MSCF";
  Put32(out, 0);
  Put32(out, dataOffset + 8 + std::uint32_t(data.size()));  // the cabinet's size
  Put32(out, 0);
  Put32(out, kHeader + kFolder);  // the first file entry
  Put32(out, 0);
  out += char(3);  // version 1.3
  out += char(1);
  Put16(out, 1);  // folders
  Put16(out, std::uint32_t(members.size()));
  Put16(out, 0);  // flags
  Put16(out, 0);  // set
  Put16(out, 0);  // index in the set
  // The folder: where its data starts, one block, no compression.
  Put32(out, dataOffset);
  Put16(out, data.empty() ? 0 : 1);
  Put16(out, 0);
  out += files;
  if (!data.empty()) {
    Put32(out, 0);  // no checksum
    Put16(out, std::uint32_t(data.size()));
    Put16(out, std::uint32_t(data.size()));
    out += data;
  }
  return out;
}

namespace {

// libarchive's write callback: `out` is the string given to archive_write_open, and returning the
// full length reports that everything was taken.
la_ssize_t AppendTo(archive*, void* out, const void* buffer, size_t length) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// libarchive's codes get more negative with severity, so ARCHIVE_OK and ARCHIVE_WARN pass, while
// ARCHIVE_FAILED and ARCHIVE_FATAL throw.
void Check(archive* a, int status) {
  if (status < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
}

}  // namespace

std::string WrittenByLibarchive(Written format, const Members& members) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                 &archive_write_free);
  archive* a = writer.get();
  switch (format) {
    case Written::kTar:
      Check(a, archive_write_set_format_ustar(a));
      break;
    case Written::kTarGz:
      Check(a, archive_write_set_format_ustar(a));
      Check(a, archive_write_add_filter_gzip(a));
      break;
    case Written::kSevenZip:
      Check(a, archive_write_set_format_7zip(a));
      break;
    case Written::kIso9660:
      Check(a, archive_write_set_format_iso9660(a));
      break;
    case Written::kDeflatedZip:
      Check(a, archive_write_set_format_zip(a));
      Check(a, archive_write_set_options(a, "zip:compression=deflate"));
      break;
    case Written::kEncryptedZip:
      Check(a, archive_write_set_format_zip(a));
      Check(a, archive_write_set_options(a, "zip:compression=deflate,zip:encryption=traditional"));
      Check(a, archive_write_set_passphrase(a, kPassphrase));
      break;
  }
  // Whole blocks of output at once, and no padding of the last one.
  Check(a, archive_write_set_bytes_in_last_block(a, 1));
  std::string out;
  Check(a, archive_write_open(a, &out, nullptr, AppendTo, nullptr));
  const std::string zeros(1 << 20, '\0');
  for (const Member& member : members) {
    // Only the encrypted format accepts marked members, and it encrypts the unmarked ones as well.
    if (format != Written::kEncryptedZip) RequirePlain(member);
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        &archive_entry_free);
    archive_entry_set_pathname(entry.get(), member.name.c_str());
    // A trailing slash makes a directory entry, which gets size 0 and whose `data` and `zeros` are
    // ignored.
    const bool directory = member.name.ends_with("/");
    archive_entry_set_filetype(entry.get(), directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), directory ? 0755 : 0644);
    // 8,917 days and 12 hours after the start of 1970: 1 June 1994, 12:00 UTC, matching the DOS
    // stamp above.
    archive_entry_set_mtime(entry.get(), 770472000, 0);
    // Must be set before the header is written, as the size is part of it; the writes below then
    // deliver exactly that many bytes.
    archive_entry_set_size(entry.get(), directory ? 0 : la_int64_t(member.data.size() + member.zeros));
    Check(a, archive_write_header(a, entry.get()));
    if (directory) continue;
    if (!member.data.empty() &&
        archive_write_data(a, member.data.data(), member.data.size()) != la_ssize_t(member.data.size())) {
      // archive_write_data returns a byte count, not a status, so a short write is passed to Check
      // as fatal to throw with libarchive's message.
      Check(a, ARCHIVE_FATAL);
    }
    // Sends the zeros in pieces of at most 1 MiB from one shared buffer: 2.5 MiB goes out as 1, 1
    // and 0.5.
    for (std::uint64_t left = member.zeros; left > 0;) {
      const std::size_t chunk = std::size_t(std::min<std::uint64_t>(left, zeros.size()));
      if (archive_write_data(a, zeros.data(), chunk) != la_ssize_t(chunk)) Check(a, ARCHIVE_FATAL);
      left -= chunk;
    }
  }
  // Closing writes what the format keeps for the end, such as a ZIP's central directory, so it
  // must come before `out` is returned.
  Check(a, archive_write_close(a));
  return out;
}

}  // namespace quillet::test_archives
