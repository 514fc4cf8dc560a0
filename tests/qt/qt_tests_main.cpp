#include <gtest/gtest.h>

#include <QApplication>

// One QApplication for all tests, on the offscreen platform so that no
// display is needed.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The save dialog as Qt's own widgets, which the tests answer.
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
