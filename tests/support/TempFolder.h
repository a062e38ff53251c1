#pragma once

#include <string>

namespace CQ::Test {

/// A fresh folder under `base` ($TMPDIR or /tmp by default), removed with
/// everything in it when the object goes away.
class TempFolder
{
public:
    explicit TempFolder(const std::string& base = defaultBase());
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool valid() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    static std::string defaultBase();

private:
    std::string m_path;
};

} // namespace CQ::Test
