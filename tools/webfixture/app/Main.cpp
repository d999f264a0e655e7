// karvel-demoweb: serves the files of one folder over HTTP on 127.0.0.1, each with its
// modification time as Last-Modified, for the demo's updater.
//
//   karvel-demoweb --root FOLDER [--port N]
//
// Prints "karvel-demoweb: listening on 127.0.0.1:PORT" once it listens; ends on SIGINT or
// SIGTERM.
#include "tools/demoworld/ServeProgram.h"
#include "tools/webfixture/WebFixture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::string root;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--root" && i + 1 < argc)
            root = argv[++i];
        else if (a == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else {
            std::cerr << "usage: karvel-demoweb --root FOLDER [--port N]\n";
            return 2;
        }
    }
    if (root.empty()) {
        std::cerr << "usage: karvel-demoweb --root FOLDER [--port N]\n";
        return 2;
    }
    if (root.back() != '/')
        root += '/';

    return DemoWorld::ServeUntilSignalled("karvel-demoweb", [&](const std::function<void()>& waitForSignal) {
        WebFixture::TWebServer server(port);
        server.SetHandler([root](const WebFixture::TRequest& request) -> std::optional<WebFixture::TReply> {
            std::string path = request.target;
            if (const auto q = path.find('?'); q != std::string::npos)
                path.resize(q);
            // Plain names only: nothing outside the folder is served.
            if (path.size() < 2 || path[0] != '/' || path.find('/', 1) != std::string::npos || path == "/.." ||
                path == "/.")
                return std::nullopt;
            const std::string file = root + path.substr(1);
            struct stat st {};
            if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                return std::nullopt;
            std::ifstream in(file, std::ios::binary);
            std::ostringstream body;
            body << in.rdbuf();
            return WebFixture::TReply::Ok(body.str(), st.st_mtime);
        });
        std::cout << "karvel-demoweb: listening on 127.0.0.1:" << server.Port() << std::endl;
        waitForSignal();
    });
}
