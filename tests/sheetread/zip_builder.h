/*
 * Assembles workbook packages as plain lists of named parts and puts them on disk as zips.
 * workbookParts makes a complete, consistent package from sheet fragments, while relsXML and
 * sheetXML supply single parts for packages laid out by hand. A test can change the list before
 * writeZip saves it to a path from TempDir. Fragments are pasted in without escaping, so callers
 * must escape their own text and can also inject odd markup on purpose.
 */
#pragma once
// Writes small zip files for the reader's tests with minizip's own writer,
// so each test states the exact XML parts it feeds the reader.
#include <minizip/zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zrtest {

// The name is the path inside the zip and is written as given, so backslashes and repeated names
// reach the reader unchanged. The data may hold any bytes, including zeros.
struct ZipPart {
  std::string name;
  std::string data;
  bool stored = false;  // no compression
};

inline void writeZip(const std::string& path, const std::vector<ZipPart>& parts) {
  // APPEND_STATUS_CREATE starts a new archive and replaces a file already at that path.
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zf == nullptr) throw std::runtime_error("zipOpen64 " + path);
  for (const auto& p : parts) {
    // Zeroed file info means no clock time goes into the entry's date fields.
    zip_fileinfo zi{};
    const int method = p.stored ? 0 : Z_DEFLATED;
    // The calls are chained with ||, so each step runs only if the one before it succeeded. The
    // final 1 switches on zip64 for the entry.
    if (zipOpenNewFileInZip64(zf, p.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, method,
                              p.stored ? 0 : Z_BEST_COMPRESSION, 1) != ZIP_OK ||
        zipWriteInFileInZip(zf, p.data.data(), static_cast<unsigned>(p.data.size())) != ZIP_OK ||
        zipCloseFileInZip(zf) != ZIP_OK) {
      // The handle is a plain C resource, so it has to be closed by hand before the exception
      // leaves the function.
      zipClose(zf, nullptr);
      throw std::runtime_error("zip write " + p.name);
    }
  }
  zipClose(zf, nullptr);
}

// Binary mode and stream-buffer iterators keep every byte, whitespace included. A file that cannot
// be opened gives an empty string.
inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is flushed and closed when the function returns, so the caller can read the file
// straight away.
inline void writeBytes(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

constexpr const char* kMainNS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The type is only the last segment, such as "worksheet", and applies to all the pairs. An empty
// list gives a valid document with no relationships.
inline std::string relsXML(const std::vector<std::pair<std::string, std::string>>& idTarget,
                           const std::string& type) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, target] : idTarget) {
    out += "<Relationship Id=\"" + id + "\" Type=\"" + std::string(kRelNS) + "/" + type +
           "\" Target=\"" + target + "\"/>";
  }
  return out + "</Relationships>";
}

inline std::string sheetXML(const std::string& sheetData) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + kMainNS +
         "\"><sheetData>" + sheetData + "</sheetData></worksheet>";
}

// The parts of a plain workbook: one worksheet part per entry (named
// "Sheet1", "Sheet2", ...) and, when given, a shared-strings part.
inline std::vector<ZipPart> workbookParts(const std::vector<std::string>& sheetDatas,
                                          const std::string* sharedStrings = nullptr) {
  // Tests index into this list, so the order matters: package relationships, workbook, workbook
  // relationships, sheets, then shared strings. The first sheet is parts[3].
  std::vector<ZipPart> parts;
  parts.push_back({"_rels/.rels",
                   "<?xml version=\"1.0\"?><Relationships "
                   "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" Type=\"" +
                       std::string(kRelNS) + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                                             "</Relationships>"});
  std::string sheets;
  std::string rels =
      "<?xml version=\"1.0\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // One number ties the pieces together: i = 0 gives Sheet1, rId1 and worksheets/sheet1.xml. The
  // later loop must name its parts the same way, under xl/.
  for (std::size_t i = 0; i < sheetDatas.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    sheets += "<sheet name=\"Sheet" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + std::string(kRelNS) +
            "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
  }
  if (sharedStrings != nullptr) {
    // The id rIdS cannot collide with the numbered sheet ids.
    rels += "<Relationship Id=\"rIdS\" Type=\"" + std::string(kRelNS) +
            "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  }
  rels += "</Relationships>";
  parts.push_back({"xl/workbook.xml", std::string("<?xml version=\"1.0\"?><workbook xmlns=\"") +
                                          kMainNS + "\" xmlns:r=\"" + kRelNS + "\"><sheets>" +
                                          sheets + "</sheets></workbook>"});
  parts.push_back({"xl/_rels/workbook.xml.rels", rels});
  for (std::size_t i = 0; i < sheetDatas.size(); ++i) {
    parts.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sheetXML(sheetDatas[i])});
  }
  if (sharedStrings != nullptr) {
    parts.push_back({"xl/sharedStrings.xml", std::string("<?xml version=\"1.0\"?><sst xmlns=\"") +
                                                 kMainNS + "\">" + *sharedStrings + "</sst>"});
  }
  return parts;
}

// A fresh folder for one test's files, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sheetread-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and path_
    // is taken only afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  // A copy would delete the same folder a second time, or while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    std::filesystem::remove_all(path_, ec);
  }
  // Only builds the path; nothing is created on disk.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace zrtest
