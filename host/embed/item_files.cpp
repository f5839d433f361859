/*
 * Settings lines that name files are checked at two moments. ResolveFileArguments runs over a
 * script's parsed lines, rewrites relative paths in place and reports files that cannot be read.
 * ItemFileWatch then keeps a small copy of each item's state: Applied updates it from every line
 * that takes effect, CheckFrame tests the files that state would draw and counts the misses, and
 * Notes turns the counts into text. Applied must see lines before the CheckFrame of the frame they
 * affect, or the wrong files are tested.
 */
#include "host/embed/item_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "host/embed/path_name.h"

namespace qv::cli {
namespace {

enum class FileKind { None, Image, Texture, Text };

FileKind FileArgumentOf(const ScriptLine& line) {
  if (line.setter->name == "SetImageFile") return FileKind::Image;
  if (line.setter->name == "SetTextTextureFile") return FileKind::Texture;
  if (line.setter->name == "SetTextFile") return FileKind::Text;
  return FileKind::None;
}

const char* KindName(FileKind kind) {
  return kind == FileKind::Image ? "image" : kind == FileKind::Texture ? "texture" : "text";
}

}  // namespace

std::string FileProblem(const std::string& path) {
  // Non-blocking: a FIFO under the name must not stop the render.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // ENOTDIR means that a part of the path which should be a folder is something else, so for the
  // user the file is just as absent as with ENOENT.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? "not found" : std::string("cannot be read: ") + std::strerror(errno);
  struct stat st {};
  // The open descriptor is examined, not the path again, so the answer is about the very file that
  // was opened. A folder can be opened for reading too and is turned down here.
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular ? std::string() : "is not a regular file";
}

void ResolveFileArguments(const std::string& scriptPath, std::span<ScriptLine> lines,
                          std::vector<ScriptError>* problems, std::vector<ScriptError>* errors) {
  // A script named without any slash lies in the working directory, where relative paths already
  // lead to the right place, so its lines stay as written.
  const bool inFolder = !scriptPath.empty() && scriptPath.find('/') != std::string::npos;
  const std::string folder = inFolder ? DirectoryOf(scriptPath) : std::string();
  for (ScriptLine& line : lines) {
    FileKind kind = FileArgumentOf(line);
    if (kind == FileKind::None || line.args.size() < 2) continue;
    std::string& path = line.args[1].text;
    if (path.empty()) continue;  // clears the item's file
    const std::string written = path;
    if (inFolder && path[0] != '/') {
      // For a script in /a/b, "x.png" becomes "/a/b/x.png". The root folder is handled apart, to
      // give "/x.png" and not "//x.png".
      path = (folder == "/" ? "/" : folder + "/") + path;
      // The limit is checked again because the path was within it as written but may have grown by
      // the folder's name. A path that is too long is an error and is not looked up on disk.
      size_t max = MaxStringLength(*line.setter, line.setter->params[1]);
      if (path.size() > max) {
        errors->push_back({line.file, line.line, 1,
                           std::string(KindName(kind)) + " file '" + written + "' is " + std::to_string(path.size()) +
                               " bytes long as '" + path + "' (relative to the script's folder); at most " +
                               std::to_string(max) + " are accepted"});
        continue;
      }
    }
    std::string problem = FileProblem(path);
    if (problem.empty()) continue;
    std::string message = std::string(KindName(kind)) + " file '" + written + "' " + problem;
    if (path != written) message += " (looked for " + path + ")";
    problems->push_back({line.file, line.line, 0, std::move(message)});
  }
}

void ItemFileWatch::Applied(const ScriptLine& line) {
  // The item number indexes m_items below, so a line without one, or with one outside 0..kItems-1,
  // is ignored.
  if (line.args.empty() || line.args[0].number < 0 || line.args[0].number >= kItems) return;
  Item& item = m_items[static_cast<size_t>(line.args[0].number)];
  const std::string& name = line.setter->name;
  if (line.args.size() < 2) return;
  const ArgValue& value = line.args[1];
  if (name == "SetImageFile")
    item.imageFile = value.text;
  else if (name == "SetImageVisible")
    item.imageVisible = value.number != 0;
  else if (name == "SetTextTextureFile")
    item.textureFile = value.text;
  else if (name == "SetTextFile")
    item.textFile = value.text;
  else if (name == "SetTextVisible")
    item.textVisible = value.number != 0;
  else if (name == "SetText")
    item.hasText = !value.text.empty();
  else if (name == "SetTextEffect")
    item.effect = static_cast<int>(value.number);
}

void ItemFileWatch::CheckFrame(std::string* missing) {
  constexpr int kTextureEffect = 4;
  missing->clear();
  ++m_frames;
  // The map lives for one frame: a file that appears or vanishes during the render is noticed at
  // the next one.
  std::map<std::string, std::string> seen;  // a file several items share is checked once
  // Returning a reference is sound because std::map does not move its entries when others are
  // added.
  auto problemOf = [&](const std::string& path) -> const std::string& {
    auto it = seen.find(path);
    if (it == seen.end()) it = seen.emplace(path, FileProblem(path)).first;
    return it->second;
  };
  for (size_t i = 0; i < m_items.size(); ++i) {
    Item& item = m_items[i];
    if (item.imageVisible && !item.imageFile.empty() && !problemOf(item.imageFile).empty()) {
      ++item.imageMissing;
      // The message names the first miss alone, but the loop goes on so that every item's counters
      // stay right.
      if (missing->empty())
        *missing = "image item " + std::to_string(i) + ": file '" + item.imageFile + "' " + problemOf(item.imageFile);
    }
    if (item.textVisible && !item.textFile.empty() && !problemOf(item.textFile).empty()) {
      ++item.textFileMissing;
      if (missing->empty())
        *missing = "text item " + std::to_string(i) + ": file '" + item.textFile + "' " + problemOf(item.textFile);
    }
    // Text from a file counts as text even if SetText gave none. Without text, or with another
    // effect, a missing texture is not counted.
    const bool hasText = item.hasText || !item.textFile.empty();
    if (item.textVisible && hasText && item.effect == kTextureEffect && !item.textureFile.empty() &&
        !problemOf(item.textureFile).empty()) {
      ++item.textureMissing;
      if (missing->empty())
        *missing = "texture of text item " + std::to_string(i) + ": file '" + item.textureFile + "' " +
                   problemOf(item.textureFile);
    }
  }
}

std::vector<std::string> ItemFileWatch::Notes() const {
  std::vector<std::string> notes;
  // The total is the number of CheckFrame calls, so it includes frames on which the item was
  // hidden.
  const std::string of = " of " + std::to_string(m_frames) + " frame" + (m_frames == 1 ? "" : "s");
  for (size_t i = 0; i < m_items.size(); ++i) {
    if (m_items[i].imageMissing)
      notes.push_back("image item " + std::to_string(i) + ": file missing on " +
                      std::to_string(m_items[i].imageMissing) + of);
    if (m_items[i].textFileMissing)
      notes.push_back("text item " + std::to_string(i) + ": file missing on " +
                      std::to_string(m_items[i].textFileMissing) + of);
    if (m_items[i].textureMissing)
      notes.push_back("texture of text item " + std::to_string(i) + ": file missing on " +
                      std::to_string(m_items[i].textureMissing) + of);
  }
  return notes;
}

}  // namespace qv::cli
