// OrvexClient: the administration console.
#include <QApplication>

#include "console/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  orvex::console::MainWindow window;
  window.show();
  // Runs the Qt event loop; its return value becomes the process's exit code.
  return QApplication::exec();
}
