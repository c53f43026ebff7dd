# Precompiled headers: the Qt, QCoro and standard headers most of the program's units include,
# parsed once per target instead of once per unit. ZORVIK_PCH=OFF builds without them (to find
# a unit that forgot an include).
option(ZORVIK_PCH "Precompile the common Qt and standard headers" ON)

set(ZORVIK_QT_PCH_HEADERS
  <algorithm> <array> <chrono> <cmath> <exception> <functional> <memory> <optional> <utility> <vector>
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject>
  <QJsonValue> <QList> <QObject> <QPointer> <QSet> <QString> <QStringList> <QTimer> <QUrl>
  <QColor> <QPainter> <QMouseEvent>
  <QDialog> <QFrame> <QHBoxLayout> <QLabel> <QPushButton> <QVBoxLayout> <QWidget>
  <QCoro/QCoroTask>)

# A library or program of the application (Qt Widgets and QCoro).
function(zorvik_precompile_qt target)
  if(ZORVIK_PCH)
    target_precompile_headers(${target} PRIVATE ${ZORVIK_QT_PCH_HEADERS})
  endif()
endfunction()

# A test program: the same, with GoogleTest and Qt Test.
function(zorvik_precompile_test target)
  if(ZORVIK_PCH)
    target_precompile_headers(${target} PRIVATE ${ZORVIK_QT_PCH_HEADERS}
      <gtest/gtest.h> <QTest> <QSignalSpy> <QCoreApplication> <QApplication> <QProcess> <QTcpServer>)
  endif()
endfunction()
