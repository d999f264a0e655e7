// Makes its owner window take files dropped from the desktop and reports them: the local files'
// paths (code page 932) in drop order and the drop point in the owner's coordinates. A drop
// without a local file (a web link) is refused and reported to nobody.
#pragma once

#include "controls/widgets/WndProcOverride.h"

#include <QObject>
#include <QPoint>
#include <QStringList>

#include <boost/scoped_ptr.hpp>

#include <functional>
#include <string>
#include <vector>

class QDropEvent;

class TDragDropFiles : public QObject {
    Q_OBJECT
public:
    // result starts true; a handler that sets it false refuses the drop.
    using TDropFiles = std::function<void(TDragDropFiles* sender, const std::vector<std::string>& fileList,
                                          QPoint dropPoint, bool& result)>;

    explicit TDragDropFiles(QWidget* owner);
    ~TDragDropFiles() override;

    bool GetEnabled() const { return enabled; }
    void SetEnabled(bool on);

    TDropFiles OnDropFiles;
    std::vector<std::string> FileList;
    QPoint DropPoint;

    // The local files of a drop's URL list, as code page 932 paths.
    static std::vector<std::string> LocalFiles(const QList<QUrl>& urls);

private:
    bool WndProc(QEvent* event);
    bool WMDropFiles(QDropEvent* event);

    QWidget* owner;
    boost::scoped_ptr<TWndProcOverride> hook;
    bool enabled = false;
};
