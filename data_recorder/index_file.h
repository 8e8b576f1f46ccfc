#pragma once
// Index files: one per data part, mapping packet times (ns) to record positions.
#include <climits>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data_recorder/vrec_format.h"
#include "platform/logging_manager/logging_manager.h"
#include "solvane_foundation/utils/raw_data_index.pb.h"
#include "solvane_foundation/utils/raw_data_index_header.pb.h"

namespace google {
namespace protobuf {
namespace io {
class CodedInputStream;
class ZeroCopyInputStream;
}
}  // namespace protobuf
}  // namespace google

namespace solvane {
namespace data_recorder {

// Writes the index array of one file to the writer's output stream.
class IndexComposerBase {
 public:
  explicit IndexComposerBase(std::shared_ptr<std::ofstream> out) : out_(std::move(out)) {}
  virtual ~IndexComposerBase() = default;
  // Bytes taken in (the array's uncompressed size).
  virtual std::int64_t writeIndices(const solvane::io::RawDataIndexArray& array) = 0;

 protected:
  std::shared_ptr<std::ofstream> out_;
};

class UncompressedIndexComposer : public IndexComposerBase {
 public:
  using IndexComposerBase::IndexComposerBase;
  std::int64_t writeIndices(const solvane::io::RawDataIndexArray& array) override;
};

class GzipIndexComposer : public IndexComposerBase {
 public:
  explicit GzipIndexComposer(std::shared_ptr<std::ofstream> out) : IndexComposerBase(std::move(out)) {}
  std::int64_t writeIndices(const solvane::io::RawDataIndexArray& array) override;

 private:
  std::int32_t compression_level_ = 1;
};

// Writes the index files of a series from a timestamp-to-offset map. Each file is written to a
// temporary name and renamed into place, so a reader never sees half an index.
class IndexFileWriter {
 public:
  // Throws std::out_of_range for a data path whose extension is shorter than two characters and
  // std::invalid_argument for a map entry whose file index has no data path.
  IndexFileWriter(const std::vector<std::string>& dataPaths, const TimestampOffsetMap& map,
                  ECompressionType compression);

  static std::string vrecPathToIndexPath(const std::string& dataPath);
  // Removes the temporary files of these index files ("<index>.tmp<pid>_<n>") whose writing process no longer
  // runs (killed while it wrote): plain files, empty or beginning as an index file, not written for ten minutes
  // (a process id may belong to another process namespace or machine); returns them. Each directory is looked
  // through once.
  static std::vector<std::string> removeStaleTemporaries(const std::vector<std::string>& indexPaths);

  void copyTimestampOffsetMapContentsToBuffer(const TimestampOffsetMap& map);
  // Writes one index file per part with entries; returns the bytes taken in all.
  std::uint64_t writeIndices();
  // Magic, header length and index header for this array; returns the bytes written.
  std::int64_t writeHeader(const solvane::io::RawDataIndexArray& array);

 private:
  std::vector<std::string> index_paths_;
  std::map<std::uint32_t, solvane::io::RawDataIndexArray> arrays_;
  std::unique_ptr<IndexComposerBase> composer_;
  std::shared_ptr<std::ofstream> out_;
  ECompressionType compression_;
};

// Reads the index array of one file into a map.
class IndexParserBase {
 public:
  IndexParserBase(std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> in,
                  const solvane::io::RawDataIndexHeader& header)
      : in_(std::move(in)), header_(header) {}
  virtual ~IndexParserBase() = default;
  virtual bool readIndices(TimestampOffsetMap& map, std::uint32_t fileIndex) = 0;
  void setMaxEntries(std::uint64_t n) { max_entries_ = n; }
  // Entries naming an offset at or past streamBytes (records of a part not yet arrived whole) count against
  // maxPastEnd instead of the entry bound.
  void setPartEnd(std::int64_t streamBytes, std::uint64_t maxPastEnd) {
    stream_bytes_ = streamBytes;
    max_past_end_ = maxPastEnd;
  }
  // The last read stopped at the entry bound; pastEnd: at the bound of entries past the part's end.
  bool refused() const { return refused_; }
  bool refusedPastEnd() const { return refused_past_end_; }
  // Entries the last read decoded, a time named twice counted twice.
  std::uint64_t decoded() const { return decoded_; }
  // A gzip array is inflated no further than this many bytes; capped(): the last read stopped there.
  void setInflateCap(std::uint64_t bytes) { inflate_cap_ = bytes; }
  bool capped() const { return capped_; }

 protected:
  // Reads the array's entries from length bytes of coded, one at a time, stopping at the entry past
  // setMaxEntries or at the first that does not decode; the entries read before are put into map. True when
  // the array was whole and valid.
  bool readEntries(google::protobuf::io::CodedInputStream& coded, std::uint64_t length, TimestampOffsetMap& map,
                   std::uint32_t fileIndex);

  std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> in_;
  solvane::io::RawDataIndexHeader header_;
  std::uint64_t max_entries_ = UINT64_MAX;
  std::int64_t stream_bytes_ = INT64_MAX;
  std::uint64_t max_past_end_ = 0;
  bool refused_ = false;
  bool refused_past_end_ = false;
  std::uint64_t decoded_ = 0;
  std::uint64_t inflate_cap_ = UINT64_MAX;
  bool capped_ = false;
};

class UncompressedIndexParser : public IndexParserBase {
 public:
  using IndexParserBase::IndexParserBase;
  bool readIndices(TimestampOffsetMap& map, std::uint32_t fileIndex) override;
};

class GzipIndexParser : public IndexParserBase {
 public:
  GzipIndexParser(std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> in,
                  const solvane::io::RawDataIndexHeader& header);
  // The array must inflate from one complete member (a cut trailer counts as a cut file) to be whole; what
  // inflates of a damaged or cut one is read for what it holds.
  bool readIndices(TimestampOffsetMap& map, std::uint32_t fileIndex) override;
};

class IndexFileReader : public LoggedComponent {
 public:
  IndexFileReader();
  ~IndexFileReader() override;

  // Reads one index file into the map under the given part ordinal. False (map unchanged) when the
  // file is not a complete, valid index, or holds more than maxEntries entries: one whose header announces
  // more bytes than maxEntries entries take is refused before its entries are read (a gzip one before it is
  // inflated), and reading stops at the entry past maxEntries or at the first entry that is not whole.
  // With streamBytes, only entries naming an offset before it count against maxEntries; those at or past it
  // (the part may still be arriving) against kMostEntriesPastEnd. Throws std::runtime_error when it cannot be
  // opened.
  static constexpr std::uint64_t kMostEntriesPastEnd = std::uint64_t(1) << 18;
  bool readIndices(const std::string& path, TimestampOffsetMap& map, std::uint32_t fileIndex,
                   std::uint64_t maxEntries = UINT64_MAX, std::int64_t streamBytes = INT64_MAX);
  // The last read was refused for more entries past its part's end than kMostEntriesPastEnd.
  bool refusedPastEnd() const { return parser_ && parser_->refusedPastEnd(); }

  // What one read of an index file gave: the entries that decode are in the map whatever the outcome.
  enum class Outcome {
    Whole,       // every entry decoded
    Partial,     // cut or damaged: the entries before the first that does not decode
    TooMany,     // more entries within the part than it can hold: a file of another part, or damaged
    PastEnd,     // stopped at the bound of entries past the part's end: more are named than were read
    Unopened,    // the file cannot be opened or read (why() says why): nothing of it is known
    NoHeader,    // no valid header: it names nothing
  };
  struct Read {
    Outcome outcome = Outcome::NoHeader;
    std::uint64_t decoded = 0;  // entries decoded, a time named twice counted twice
    std::string why;
  };
  // Reads whatever of an index file decodes into the map under the part ordinal, within the same bounds as
  // readIndices(); never throws for the file.
  Read readWhatDecodes(const std::string& path, TimestampOffsetMap& map, std::uint32_t fileIndex,
                       std::uint64_t maxEntries, std::int64_t streamBytes);
  bool readHeader(solvane::io::RawDataIndexHeader& header);
  bool isOpen() const { return file_.is_open(); }

 private:
  void makeParser(const solvane::io::RawDataIndexHeader& header, std::uint64_t maxEntries, std::int64_t streamBytes,
                  std::uint64_t pastEnd);

  std::ifstream file_;
  std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> in_;
  std::unique_ptr<IndexParserBase> parser_;
};

}  // namespace data_recorder
}  // namespace solvane
