// The fatal message and the immediate exit on Linux.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/codepage.h"
#include "platform/lifecycle.h"
#include "platform/lifecycle_internal.h"

namespace zemvo::platform {

void showFatalMessage(const Text& message) {
  std::string text = cp936ToUtf8(message.view());
  std::fprintf(stderr, "zemvo-updater: %s\n", text.c_str());
  std::fflush(stderr);
  // GTK belongs to the main thread: a fatal end on another thread, while the window's loop
  // may be running there, gives its message on standard error only.
  if (onMainThread() && gtk_init_check(nullptr, nullptr)) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }
}

[[noreturn]] void exitProcessNow(int exitCode) {
  std::fflush(nullptr);
  _exit(exitCode & 0xFF);
}

}  // namespace zemvo::platform
