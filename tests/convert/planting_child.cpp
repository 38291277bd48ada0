// The updater's use of system libraries in one run, for the planting test: start-up, the
// window with its labels and progress bar, a text converted from code page 936, a request
// through the HTTP transport (which binds WinINet) to the address given as the first
// argument (host:port), and the orderly end requested from the worker. Exits 0 when every
// step worked, else with the number of the step that failed.
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/http_transport.h"
#include "platform/lifecycle.h"
#include "platform/window.h"

namespace {

using namespace zemvo::platform;

std::string gHost;
int gPort = 0;
std::thread gWorker;

void request() {
  HttpRequest r;
  r.userAgent = "planting-child";
  r.host = zemvo::Text(gHost);
  r.port = gPort;
  r.verb = "GET";
  r.path = "/";
  r.headers = zemvo::Text::emptyString();
  const HttpExchange exchange = performHttpRequest(r);
  endProgram(exchange.opened && exchange.body.view() == "planted?" ? 0 : 4);
}

void onCreated() {
  setLabelText(Label::notes, "\xB8\xFC\xD0\xC2\xC4\xDA\xC8\xDD");  // 更新内容
  setBarPosition(50);
  gWorker = std::thread(request);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string address = argv[1];
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return 1;
  gHost = address.substr(0, colon);
  gPort = std::atoi(address.c_str() + colon + 1);
  platformStartup();
  WindowEvents events;
  events.onCreated = onCreated;
  if (!loadMainWindow(events)) return 2;
  runMessageLoop();
  return 3;  // the window closed before the request ended the program
}
