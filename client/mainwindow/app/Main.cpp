// Karvel: the client program. It takes no command line of its own (Qt's options aside); the
// program folder is the folder of the executable, or the one KARVEL_ROOT names.
#include "client/mainwindow/widgets/ClientStartUp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return Qor::ClientStartUp::Run(app);
}
