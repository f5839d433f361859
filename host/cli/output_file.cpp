#include "host/cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace qv::cli {

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

TempOutput& TempOutput::operator=(TempOutput&& other) noexcept {
  if (this != &other) {
    Discard();
    m_final = std::move(other.m_final);
    m_temp = std::move(other.m_temp);
    other.m_temp.clear();
  }
  return *this;
}

Status TempOutput::Create(const std::string& finalPath) {
  Discard();
  struct stat st {};
  if (::stat(finalPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return Status::Error(finalPath + ": cannot write output: Is a directory");
  std::string base = BaseNameOf(finalPath);
  if (base.empty()) return Status::Error(finalPath + ": cannot write output: no file name");
  std::string dir = DirectoryOf(finalPath);
  std::string prefix = (dir == "." && finalPath.find('/') == std::string::npos) ? "" : dir + "/";
  std::string temp = prefix + "." + base + "." + std::to_string(::getpid()) + ".part";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Status::Error(finalPath + ": cannot write output: " + std::strerror(errno));
  ::close(fd);
  m_final = finalPath;
  m_temp = std::move(temp);
  return Status::Ok();
}

Status TempOutput::Commit() {
  if (m_temp.empty()) return Status::Ok();
  if (::rename(m_temp.c_str(), m_final.c_str()) != 0) {
    Status s = Status::Error(m_final + ": cannot move the finished output into place: " + std::strerror(errno));
    Discard();
    return s;
  }
  m_temp.clear();
  return Status::Ok();
}

void TempOutput::Discard() {
  if (m_temp.empty()) return;
  ::unlink(m_temp.c_str());
  m_temp.clear();
}

}  // namespace qv::cli
