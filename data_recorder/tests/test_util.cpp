#include "test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/filesystem.hpp>
#include <google/protobuf/text_format.h>

#include "solvane_foundation/utils/raw_data_packet.pb.h"

namespace vrec_test {

TempDir::TempDir() {
  std::string tmpl = (boost::filesystem::temp_directory_path() / "vrec_test_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  boost::system::error_code ec;
  boost::filesystem::remove_all(path_, ec);
}

BlockedPart::BlockedPart(std::string path, std::string copyPath)
    : path_(std::move(path)), copyPath_(std::move(copyPath)) {
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path_);
}

BlockedPart::~BlockedPart() {
  release();
  thread_.join();
}

bool BlockedPart::waitForWriter() {
  // The kernel names where a thread sleeps: opening a pipe's writing end waits in wait_for_partner.
  return eventually([] {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      std::ifstream wchan(task.path() / "wchan");
      std::string where;
      if (std::getline(wchan, where) && where == "wait_for_partner") return true;
    }
    return false;
  });
}

void BlockedPart::release() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    std::ifstream in(path_, std::ios::binary);
    std::ofstream out(copyPath_, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
  });
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string bytesOf(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::string run(const std::string& command, const std::string& input, int* exitCode) {
  char inName[] = "/tmp/vrec_test_in_XXXXXX";
  const int fd = ::mkstemp(inName);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  writeFile(inName, input);
  const std::string full = command + " < " + inName;
  FILE* p = ::popen(full.c_str(), "r");
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  ::unlink(inName);
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::uint64_t readVarint(const std::string& bytes, std::size_t& pos) {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= bytes.size()) throw std::runtime_error("varint cut off");
    const auto b = static_cast<unsigned char>(bytes[pos++]);
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return v;
  }
  throw std::runtime_error("varint too long");
}

std::string protocDecode(const std::string& type, const std::string& bytes) {
  const char* protoc = std::getenv("PROTOC");
  const char* protoDir = std::getenv("VREC_PROTO_DIR");
  const char* src = std::getenv("SCANORA_SOURCE_DIR");
  if (!protoc || !protoDir || !src) throw std::runtime_error("PROTOC, VREC_PROTO_DIR or SCANORA_SOURCE_DIR unset");
  const std::string testDir = std::string(src) + "/data_recorder/tests";
  // A file of its own: tests run side by side, each in a process namespace where its process id is the same.
  char errPath[] = "/tmp/vrec_test_protoc_err_XXXXXX";
  const int errFd = ::mkstemp(errPath);
  if (errFd < 0) throw std::runtime_error("cannot make a file for protoc's errors");
  ::close(errFd);
  const std::string errFile = errPath;
  const std::string cmd = std::string(protoc) + " -I" + protoDir + " -I" + testDir + " --decode=" + type +
                          " vrec_stream.proto header.proto raw_data_index.proto raw_data_index_header.proto"
                          " 2>" + errFile;
  int code = 0;
  std::string out = run(cmd, bytes, &code);
  EXPECT_EQ(code, 0) << "protoc could not decode " << type << ": " << readFile(errFile);
  std::remove(errFile.c_str());
  return out;
}

std::string gunzip(const std::string& bytes) {
  int code = 0;
  std::string out = run("gzip -dc", bytes, &code);
  EXPECT_EQ(code, 0) << "gzip could not decompress";
  return out;
}

namespace {
std::string varint(std::uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}
// Takes the block "<name> {" ... "}" at top level out of protoc's text, de-indented.
std::string block(const std::string& text, const std::string& name) {
  const std::string open = name + " {\n";
  if (text.compare(0, open.size(), open) != 0) return {};
  std::string out;
  std::size_t p = open.size();
  while (p < text.size()) {
    const std::size_t eol = text.find('\n', p);
    const std::string line = text.substr(p, eol - p);
    if (line == "}") break;
    out += line.substr(2) + "\n";
    p = eol + 1;
  }
  return out;
}
}  // namespace

DecodedPart decodeDataPart(const std::string& path, bool gzip) {
  DecodedPart d;
  const std::string bytes = readFile(path);
  std::size_t pos = 0;
  EXPECT_EQ(readVarint(bytes, pos), 265u) << path;
  const std::size_t lenStart = pos;
  const std::size_t n = readVarint(bytes, pos);
  // Field 1 (header) keeps the header's own length prefix; each record becomes field 2 with its own prefix.
  std::string wrapped = "\x0A" + bytes.substr(lenStart, pos - lenStart + n);
  pos += n;
  std::string records = bytes.substr(pos);
  if (gzip && !records.empty()) records = gunzip(records);
  std::size_t p = 0;
  while (p < records.size()) {
    const std::size_t start = p;
    const std::size_t len = readVarint(records, p);
    EXPECT_LE(p + len, records.size()) << "record cut off in " << path;
    wrapped += '\x12';
    wrapped += records.substr(start, p - start + len);
    p += len;
    ++d.records;
  }
  const std::string text = protocDecode("solvane.test.DataPart", wrapped);
  d.headerText = block(text, "header");
  const std::size_t firstPacket = text.find("packet {\n");
  d.packetsText = firstPacket == std::string::npos ? std::string() : text.substr(firstPacket);
  return d;
}

DecodedIndex decodeIndexFile(const std::string& path, bool gzip) {
  DecodedIndex d;
  const std::string bytes = readFile(path);
  std::size_t pos = 0;
  EXPECT_EQ(readVarint(bytes, pos), 266u) << path;
  const std::size_t lenStart = pos;
  const std::size_t m = readVarint(bytes, pos);
  std::string wrapped = "\x0A" + bytes.substr(lenStart, pos - lenStart + m);
  pos += m;
  std::string array = bytes.substr(pos);
  if (gzip) array = gunzip(array);
  wrapped += "\x12" + varint(array.size()) + array;
  const std::string text = protocDecode("solvane.test.IndexFile", wrapped);
  d.headerText = block(text, "header");
  const std::size_t arrayAt = text.find("array {\n");
  d.arrayText = arrayAt == std::string::npos ? std::string() : block(text.substr(arrayAt), "array");
  return d;
}

std::string packetStreamText(const std::vector<std::pair<std::uint64_t, std::string>>& packets) {
  std::string out;
  for (const auto& [ts, data] : packets) {
    solvane::io::RawDataPacket p;
    p.set_timestamp(ts);
    p.set_length(static_cast<std::uint32_t>(data.size()));
    p.set_data(data);
    std::string text;
    google::protobuf::TextFormat::PrintToString(p, &text);
    out += "packet {\n";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) out += "  " + line + "\n";
    out += "}\n";
  }
  return out;
}

}  // namespace vrec_test
