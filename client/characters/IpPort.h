// The address of one world server: a host and a TCP port.
//
// Text form, as the ID file and the transfer history hold it: the host, one blank and the
// port in decimal; an empty host is written as a single blank, whatever the port. When
// read, a colon or any run of blanks and tabs separates the host from the port, so
// "host 20017", "host:20017" and "host\t20017" read alike; a missing or non-numeric port
// reads as 20017.
#pragma once

#include <string>

class TIpPort {
public:
    static constexpr int DefaultPort = 20017;

    TIpPort() = default;
    TIpPort(std::string host, int port) : host(std::move(host)), port(port) {}

    void FromText(const std::string& text);
    std::string ToText() const;

    friend bool operator==(const TIpPort&, const TIpPort&) = default;

    std::string host;          // empty when not set
    int port = DefaultPort;
};
