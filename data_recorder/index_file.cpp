#include "data_recorder/index_file.h"

#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>

#include <boost/filesystem.hpp>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/wire_format_lite.h>

namespace solvane {
namespace data_recorder {

namespace pio = google::protobuf::io;
namespace fs = boost::filesystem;

// ---------------------------------------------------------------- composers

std::int64_t UncompressedIndexComposer::writeIndices(const solvane::io::RawDataIndexArray& array) {
  pio::OstreamOutputStream os(out_.get());
  std::int64_t count = 0;
  {
    pio::CodedOutputStream coded(&os);
    array.SerializeWithCachedSizes(&coded);
    if (coded.HadError()) throw std::runtime_error("Failed writing packet to disk");
    count = coded.ByteCount();
  }
  return count;
}

std::int64_t GzipIndexComposer::writeIndices(const solvane::io::RawDataIndexArray& array) {
  pio::OstreamOutputStream os(out_.get());
  pio::GzipOutputStream::Options options;
  options.format = pio::GzipOutputStream::GZIP;
  options.compression_level = compression_level_;
  pio::GzipOutputStream gz(&os, options);
  if (!array.SerializeToZeroCopyStream(&gz) || gz.ZlibErrorMessage() != nullptr) {
    throw std::runtime_error(gz.ZlibErrorMessage() ? gz.ZlibErrorMessage() : "Failed writing packet to disk");
  }
  const std::int64_t count = gz.ByteCount();
  if (!gz.Close()) throw std::runtime_error(gz.ZlibErrorMessage() ? gz.ZlibErrorMessage() : "zlib error");
  return count;
}

// ---------------------------------------------------------------- writer

IndexFileWriter::IndexFileWriter(const std::vector<std::string>& dataPaths, const TimestampOffsetMap& map,
                                 ECompressionType compression)
    : out_(std::make_shared<std::ofstream>()), compression_(compression) {
  index_paths_.reserve(dataPaths.size());
  for (const auto& p : dataPaths) index_paths_.push_back(vrecPathToIndexPath(p));
  copyTimestampOffsetMapContentsToBuffer(map);
}

std::string IndexFileWriter::vrecPathToIndexPath(const std::string& dataPath) {
  const fs::path p(dataPath);
  const std::string ext = p.extension().string();
  std::string newExt;
  if (ext == VREC_EXTENSION) {
    newExt = VREC_INDEX_EXTENSION;
  } else {
    newExt = VREC_INDEX_EXTENSION_PREFIX + ext.substr(2);  // throws std::out_of_range when too short
  }
  return (p.parent_path() / p.stem()).string() + newExt;
}

void IndexFileWriter::copyTimestampOffsetMapContentsToBuffer(const TimestampOffsetMap& map) {
  for (const auto& [time, where] : map) {
    if (where.fileIndex >= index_paths_.size()) {
      throw std::invalid_argument("Index entry names part " + std::to_string(where.fileIndex) + " of " +
                                  std::to_string(index_paths_.size()));
    }
    auto* entry = arrays_[where.fileIndex].add_indices();
    entry->set_timestamp(time);
    entry->set_offset(where.offset);
  }
}

std::int64_t IndexFileWriter::writeHeader(const solvane::io::RawDataIndexArray& array) {
  solvane::io::RawDataIndexHeader header;
  header.set_compression(compression_ == GZIP_COMPRESSION ? solvane::io::RawDataIndexHeader::GZIP
                                                          : solvane::io::RawDataIndexHeader::UNCOMPRESSED);
  header.set_length(array.ByteSizeLong());
  pio::OstreamOutputStream os(out_.get());
  pio::CodedOutputStream coded(&os);
  coded.WriteVarint32(VREC_INDEX_MAGIC);
  coded.WriteVarint32(static_cast<std::uint32_t>(header.ByteSizeLong()));
  header.SerializeWithCachedSizes(&coded);
  if (coded.HadError()) throw std::runtime_error("Could not write index file header");
  return coded.ByteCount();
}

namespace {
std::string temporaryName(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}
}  // namespace

namespace {
// Whether a file named like a temporary index file was left by an index writing that no longer goes on: a plain
// file, empty or beginning as an index file does, not written for a while (a writer in another process namespace
// or on another machine sharing the directory has a process id this one cannot see). A user's file that only
// looks alike is left.
bool abandonedIndexWriting(const fs::path& path) {
  constexpr std::time_t kQuietSeconds = 10 * 60;
  boost::system::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::regular_file || ec) return false;
  const std::time_t written = fs::last_write_time(path, ec);
  if (ec || std::time(nullptr) - written < kQuietSeconds) return false;
  std::ifstream in(path.string(), std::ios::binary);
  char magic[2] = {0, 0};
  in.read(magic, 2);
  if (in.gcount() == 0) return fs::file_size(path, ec) == 0 && !ec;
  // The index magic as its varint begins the file.
  return in.gcount() == 2 && static_cast<unsigned char>(magic[0]) == (0x80 | (VREC_INDEX_MAGIC & 0x7f)) &&
         static_cast<unsigned char>(magic[1]) == (VREC_INDEX_MAGIC >> 7);
}
}  // namespace

std::vector<std::string> IndexFileWriter::removeStaleTemporaries(const std::vector<std::string>& indexPaths) {
  std::map<fs::path, std::set<std::string>> names;  // by directory
  for (const auto& path : indexPaths) {
    const fs::path index(path);
    names[index.parent_path().empty() ? fs::path(".") : index.parent_path()].insert(index.filename().string());
  }
  std::vector<std::string> removed;
  for (const auto& [dir, indexes] : names) {
    boost::system::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // "<index>.tmp<pid>_<n>", as temporaryName() makes them.
      const std::string name = it->path().filename().string();
      const auto tmp = name.rfind(".tmp");
      if (tmp == std::string::npos || !indexes.count(name.substr(0, tmp))) continue;
      const std::string rest = name.substr(tmp + 4);
      const auto underscore = rest.find('_');
      if (underscore == 0 || underscore == std::string::npos || underscore > 9 ||
          rest.find_first_not_of("0123456789_") != std::string::npos)
        continue;
      const auto pid = static_cast<pid_t>(std::stol(rest.substr(0, underscore)));
      if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
      if (!abandonedIndexWriting(it->path())) continue;
      boost::system::error_code removeError;
      if (fs::remove(it->path(), removeError)) removed.push_back(it->path().string());
    }
  }
  return removed;
}

std::uint64_t IndexFileWriter::writeIndices() {
  std::uint64_t total = 0;
  for (const auto& [fileIndex, array] : arrays_) {
    const std::string& path = index_paths_[fileIndex];
    if (path == VREC_INDEX_EXTENSION_PREFIX) continue;
    if (out_->is_open()) out_->close();
    const std::string tmp = temporaryName(path);
    out_->clear();
    errno = 0;
    out_->open(tmp, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out_->is_open()) {
      const int error = errno;
      throw std::runtime_error("writeIndices: Failed to open file '" + path + "' for writing: " +
                               (error ? std::strerror(error) : "cannot create a file beside it"));
    }
    if (compression_ == GZIP_COMPRESSION) {
      composer_ = std::make_unique<GzipIndexComposer>(out_);
    } else {
      composer_ = std::make_unique<UncompressedIndexComposer>(out_);
    }
    std::int64_t h = 0;
    std::int64_t body = 0;
    // Why a write failed: the system's reason where it gave one.
    const auto failed = [&](int error, const std::string& what) {
      boost::system::error_code ignored;
      fs::remove(tmp, ignored);
      return std::runtime_error("writeIndices: Failed to write index file '" + path + "': " +
                                (error ? std::strerror(error) : what));
    };
    errno = 0;
    try {
      h = writeHeader(array);
      if (h != 0) body = composer_->writeIndices(array);
      out_->close();
    } catch (const std::exception& e) {
      const int error = errno;
      out_->close();
      throw failed(error, e.what());
    }
    if (h == 0) {
      std::cerr << "Wrote empty header. Skipping index file" << std::endl;
      boost::system::error_code ec;
      fs::remove(tmp, ec);
      continue;
    }
    if (out_->fail()) throw failed(errno, "the file could not be written whole");
    boost::system::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
      const std::string why = ec.message();
      fs::remove(tmp, ec);
      throw std::runtime_error("writeIndices: Failed to replace file '" + path + "': " + why);
    }
    total += static_cast<std::uint64_t>(h + body);
  }
  return total;
}

// ---------------------------------------------------------------- parsers

bool IndexParserBase::readEntries(google::protobuf::io::CodedInputStream& coded, std::uint64_t length,
                                  TimestampOffsetMap& map, std::uint32_t fileIndex) {
  using pio::CodedInputStream;
  constexpr std::uint32_t kEntryTag = (1 << 3) | 2;  // field 1, length-delimited
  TimestampOffsetMap read;
  decoded_ = 0;
  std::uint64_t entries = 0;
  std::uint64_t within = 0;   // naming an offset before the part's end
  std::uint64_t pastEnd = 0;  // at or past it
  solvane::io::RawDataIndexArray::RawDataIndex entry;
  const auto limit = coded.PushLimit(static_cast<int>(length));
  bool ok = true;
  while (ok && coded.BytesUntilLimit() > 0) {
    const std::uint32_t tag = coded.ReadTag();
    if (tag != kEntryTag) {
      // Another field of the array is passed over as protobuf would.
      ok = tag != 0 && google::protobuf::internal::WireFormatLite::SkipField(&coded, tag);
      continue;
    }
    if (++entries > max_entries_ && entries - max_entries_ > max_past_end_) {
      refused_ = true;
      break;
    }
    std::uint32_t size = 0;
    // An entry's size past the array's end (one of 2 GiB or more among them) ends the read.
    ok = coded.ReadVarint32(&size) && size <= static_cast<std::uint32_t>(std::max(coded.BytesUntilLimit(), 0));
    if (!ok) break;
    entry.Clear();
    const auto inner = coded.PushLimit(static_cast<int>(size));
    // Partial, then checked: an entry without its fields ends the read, not one log line per entry.
    ok = entry.MergePartialFromCodedStream(&coded) && coded.ConsumedEntireMessage() && coded.BytesUntilLimit() == 0 &&
         entry.IsInitialized();
    coded.PopLimit(inner);
    if (!ok) break;
    if (entry.offset() < static_cast<std::uint64_t>(stream_bytes_) ? ++within > max_entries_ : ++pastEnd > max_past_end_) {
      refused_ = true;
      refused_past_end_ = pastEnd > max_past_end_;
      break;
    }
    read[entry.timestamp()] = VrecOffset{fileIndex, entry.offset()};
    ++decoded_;
  }
  ok = ok && !refused_ && coded.BytesUntilLimit() == 0;
  coded.PopLimit(limit);
  if (map.empty()) map.swap(read);
  else for (const auto& [t, where] : read) map[t] = where;
  return ok;
}

bool UncompressedIndexParser::readIndices(TimestampOffsetMap& map, std::uint32_t fileIndex) {
  const std::uint64_t length = header_.length();
  if (length > static_cast<std::uint64_t>(INT32_MAX)) return false;
  pio::CodedInputStream coded(in_.get());
  coded.SetTotalBytesLimit(INT32_MAX);
  // A cut file must not load short: every one of the length bytes has to be there.
  return readEntries(coded, length, map, fileIndex);
}

GzipIndexParser::GzipIndexParser(std::shared_ptr<pio::ZeroCopyInputStream> in,
                                 const solvane::io::RawDataIndexHeader& header)
    : IndexParserBase(std::move(in), header) {}

namespace {
// Inflates one complete gzip or zlib member of exactly `expected` bytes from `in`, reading no further than the
// chunk the member ends in; false when it is damaged, cut short (trailer included) or inflates to another size.
// The output grows with what actually inflates, so a damaged length never allocates more than the data holds,
// and bytes after the member are not read, however many there are.
// At most cap bytes are inflated (capped then tells whether there was more); what inflates of a damaged or cut
// member stays in out.
bool inflateMember(pio::ZeroCopyInputStream& in, std::uint64_t expected, std::string& out,
                   std::uint64_t cap = UINT64_MAX, bool* capped = nullptr) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 32) != Z_OK) return false;
  constexpr std::uint64_t kChunk = 1 << 16;
  out.clear();
  int rc = Z_OK;
  // Room for one byte past the length, which shows a member that inflates too long.
  const std::uint64_t limit = std::min(expected + 1, cap);
  while (rc == Z_OK && out.size() < limit) {
    if (zs.avail_in == 0) {
      const void* data = nullptr;
      int size = 0;
      if (!in.Next(&data, &size)) break;
      zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
      zs.avail_in = static_cast<uInt>(size);
      continue;
    }
    const std::size_t have = out.size();
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - have));
    out.resize(have + room);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    zs.avail_out = static_cast<uInt>(room);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(have + room - zs.avail_out);
  }
  inflateEnd(&zs);
  if (capped) *capped = rc == Z_OK && cap <= expected && out.size() >= cap;
  return rc == Z_STREAM_END && out.size() == expected;
}
}  // namespace

bool GzipIndexParser::readIndices(TimestampOffsetMap& map, std::uint32_t fileIndex) {
  const std::uint64_t length = header_.length();
  std::string array;
  if (length > static_cast<std::uint64_t>(INT32_MAX)) return false;
  const bool whole = inflateMember(*in_, length, array, inflate_cap_, &capped_);
  if (array.size() > length) array.resize(length);
  pio::CodedInputStream coded(reinterpret_cast<const std::uint8_t*>(array.data()), static_cast<int>(array.size()));
  return readEntries(coded, length, map, fileIndex) && whole;
}

// ---------------------------------------------------------------- reader

IndexFileReader::IndexFileReader() = default;

IndexFileReader::~IndexFileReader() {
  parser_.reset();
  in_.reset();
}

bool IndexFileReader::readHeader(solvane::io::RawDataIndexHeader& header) {
  pio::CodedInputStream coded(in_.get());
  std::uint32_t magic = 0;
  if (!coded.ReadVarint32(&magic)) return false;
  if (magic != VREC_INDEX_MAGIC) {
    std::cerr << "Header does not match magic number. Can't process file" << std::endl;
    return false;
  }
  std::uint32_t size = 0;
  if (!coded.ReadVarint32(&size) || size > static_cast<std::uint32_t>(INT32_MAX)) return false;
  const auto limit = coded.PushLimit(static_cast<int>(size));
  const bool ok = header.MergeFromCodedStream(&coded) && coded.ConsumedEntireMessage() &&
                  coded.BytesUntilLimit() == 0 && header.has_length();
  coded.PopLimit(limit);
  return ok;
}

void IndexFileReader::makeParser(const solvane::io::RawDataIndexHeader& header, std::uint64_t maxEntries,
                                 std::int64_t streamBytes, std::uint64_t pastEnd) {
  if (header.compression() == solvane::io::RawDataIndexHeader::GZIP) {
    parser_ = std::make_unique<GzipIndexParser>(in_, header);
  } else {
    parser_ = std::make_unique<UncompressedIndexParser>(in_, header);
  }
  parser_->setMaxEntries(maxEntries);
  parser_->setPartEnd(streamBytes, pastEnd);
}

bool IndexFileReader::readIndices(const std::string& path, TimestampOffsetMap& map, std::uint32_t fileIndex,
                                  std::uint64_t maxEntries, std::int64_t streamBytes) {
  parser_.reset();
  in_.reset();
  if (file_.is_open()) file_.close();
  file_.clear();
  file_.open(path, std::ios::in | std::ios::binary);
  if (!file_.is_open()) throw std::runtime_error("Failed to open " + path);
  in_ = std::make_shared<pio::IstreamInputStream>(&file_);
  solvane::io::RawDataIndexHeader header;
  if (!readHeader(header)) {
    std::cerr << "IndexFileReader: Invalid header for file " << path << "." << std::endl;
    return false;
  }
  // An entry takes at most 24 bytes (its tag and length, a tag and a ten-byte number for each field): more
  // bytes than maxEntries of them take cannot be an index of maxEntries entries, and a gzip array is not
  // inflated past that. Entries can be as small as 2 bytes, so reading also stops at the entry bound.
  constexpr std::uint64_t kMostEntryBytes = 24;
  const std::uint64_t pastEnd = streamBytes == INT64_MAX ? 0 : kMostEntriesPastEnd;
  if (maxEntries < UINT64_MAX / kMostEntryBytes - pastEnd &&
      header.length() > (maxEntries + pastEnd) * kMostEntryBytes) {
    logger_.warn() << "Index file " << path << " announces " << header.length() << " bytes of entries, more than "
                   << maxEntries << " entries take (the most its part can hold); it is not read";
    return false;
  }
  makeParser(header, maxEntries, streamBytes, pastEnd);
  TimestampOffsetMap read;
  if (parser_->readIndices(read, fileIndex)) {
    if (map.empty()) map.swap(read);
    else for (const auto& [t, where] : read) map[t] = where;
    return true;
  }
  if (parser_->refusedPastEnd()) {
    logger_.warn() << "Index file " << path << " names more than " << pastEnd
                   << " records past its part's end; it is not read further";
  } else if (parser_->refused()) {
    logger_.warn() << "Index file " << path << " holds more than " << maxEntries
                   << " entries (the most its part can hold); it is not read further";
  } else {
    logger_.warn() << "Index file " << path << " is not a complete index of at most " << maxEntries << " entries";
  }
  return false;
}

IndexFileReader::Read IndexFileReader::readWhatDecodes(const std::string& path, TimestampOffsetMap& map,
                                                       std::uint32_t fileIndex, std::uint64_t maxEntries,
                                                       std::int64_t streamBytes) {
  Read result;
  parser_.reset();
  in_.reset();
  if (file_.is_open()) file_.close();
  file_.clear();
  errno = 0;
  file_.open(path, std::ios::in | std::ios::binary);
  if (!file_.is_open()) {
    result.outcome = Outcome::Unopened;
    result.why = errno ? std::strerror(errno) : "it cannot be opened";
    return result;
  }
  in_ = std::make_shared<pio::IstreamInputStream>(&file_);
  solvane::io::RawDataIndexHeader header;
  errno = 0;
  if (!readHeader(header)) {
    if (file_.bad()) {
      result.outcome = Outcome::Unopened;
      result.why = errno ? std::strerror(errno) : "it cannot be read";
    }
    return result;
  }
  // Entries are read one at a time up to the bounds, whatever the header announces; a gzip array is inflated
  // no further than the bounds' entries can take.
  constexpr std::uint64_t kMostEntryBytes = 24;
  const std::uint64_t pastEnd = streamBytes == INT64_MAX ? 0 : kMostEntriesPastEnd;
  const std::uint64_t cap = maxEntries < UINT64_MAX / kMostEntryBytes - pastEnd ? (maxEntries + pastEnd) * kMostEntryBytes
                                                                                : UINT64_MAX;
  makeParser(header, maxEntries, streamBytes, pastEnd);
  parser_->setInflateCap(cap);
  const bool whole = parser_->readIndices(map, fileIndex);
  result.decoded = parser_->decoded();
  if (whole) result.outcome = Outcome::Whole;
  else if (parser_->refusedPastEnd() || parser_->capped()) result.outcome = Outcome::PastEnd;
  else if (parser_->refused()) result.outcome = Outcome::TooMany;
  else result.outcome = Outcome::Partial;
  return result;
}

}  // namespace data_recorder
}  // namespace solvane
