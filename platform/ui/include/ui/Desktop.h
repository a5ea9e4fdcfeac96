// The desktop's services for companion programs: opening an address with
// the desktop's opener, starting a sibling program, and the system's HTTP
// proxy.
//
// openUrl accepts only http, https and file addresses and never goes
// through a shell: the address is one argument of the desktop's opener.
// With AMBREL_UI_DESKTOP_LOG set (test runs) it writes "open-url\t<url>" to
// that file instead of opening anything. Both the open and the start of a
// program are recorded (kinds "open-url" and "spawn").
#pragma once

#include <string>
#include <vector>

namespace ui {
namespace desktop {

// True for http://, https:// and file: addresses (scheme without case)
// that hold no control characters.
bool isOpenableUrl(const std::string& url);

// Hands the address to the desktop's opener; false when it is refused or
// could not be handed over.
bool openUrl(const std::string& url);

// Starts program with args (no shell), not waiting for it and leaving no
// zombie; the child gets this environment less the plug-in's pipe
// variables (VEXO_*). The child's process id in *pid when asked. False
// when it could not be started.
bool spawnDetached(const std::string& program, const std::vector<std::string>& args, long long* pid = nullptr);

// The system's HTTP proxy: http_proxy, else HTTP_PROXY, read as
// "[scheme://][user@]host:port[/...]". False unless the host is not empty
// and the port is a number from 1 to 65535.
bool systemHttpProxy(std::string* host, int* port);
// The same rule for one text.
bool parseProxyAddress(const std::string& text, std::string* host, int* port);

}  // namespace desktop
}  // namespace ui
