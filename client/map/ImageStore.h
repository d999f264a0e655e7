// The skin's small pictures: compass, status panel, HP and MP bars, item and condition icons.
// Loaded once at start-up from the skin's "Images\" folder and kept, read-only, for the life of
// the process, so that any thread may draw their cells through const access.
#pragma once

#include "client/map/BitBltList.h"
#include "platform/Exception.h"

#include <boost/noncopyable.hpp>
#include <boost/scoped_ptr.hpp>

#include <string>
#include <vector>

namespace Qor {

// The skin cannot be used: the warnings are shown already, and the start-up ends with the
// exit code after freeing what it made.
class ESkinFatal : public Exception {
public:
    explicit ESkinFatal(std::string message, int exitCode = 1) : Exception(std::move(message)), exitCode_(exitCode) {}
    int ExitCode() const noexcept { return exitCode_; }

private:
    int exitCode_;
};

class classImageStore : boost::noncopyable {
public:
    // Loads the six pictures of `skinFolder` (code page 932, ending in "\") in the order
    // Direction, HpMpPanel, Status, Items, StatusBarImage, HpMpBar. A missing picture shows its
    // warning and loading goes on; a broken one shows the read error. Never ends the process:
    // the start-up asks Failed() afterwards.
    explicit classImageStore(const std::string& skinFolder);
    ~classImageStore();

    // Some picture was missing or broken: the start-up must end.
    bool Failed() const { return !problems_.empty(); }
    // The paths that were missing or broken, in loading order.
    const std::vector<std::string>& Problems() const { return problems_; }

    const classBitBltList& Direction() const { return *direction_; }
    const classBitBltList& HpMpPanel() const { return *hpMpPanel_; }
    const classBitBltList& HpMpBar() const { return *hpMpBar_; }
    const classBitBltList& Status() const { return *status_; }
    const classBitBltList& Items() const { return *items_; }
    const classBitBltList& StatusBarImage() const { return *statusBarImage_; }

private:
    enum class TLoad { Transparent, File, BarSheet };
    void Load(boost::scoped_ptr<classBitBltList>& list, const std::string& file, const std::string& message,
              TLoad how, QRgb colour);

    std::string imageFolder_;
    std::vector<std::string> problems_;
    boost::scoped_ptr<classBitBltList> direction_;
    boost::scoped_ptr<classBitBltList> hpMpPanel_;
    boost::scoped_ptr<classBitBltList> hpMpBar_;
    boost::scoped_ptr<classBitBltList> status_;
    boost::scoped_ptr<classBitBltList> items_;
    boost::scoped_ptr<classBitBltList> statusBarImage_;
};

// The process's skin images: made at start-up (third), freed at exit.
extern boost::scoped_ptr<classImageStore> ImageStore;

} // namespace Qor
