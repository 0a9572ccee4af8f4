// The Qt dialog's widgets on the offscreen platform, without a module: template 102 as
// built, the lists, the keys, the file dialog, boxes from a worker, and Close while a
// (scripted) job waits for its box.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app_icon.h"
#include "engine/message_box.h"
#include "engine/status_text.h"
#include "gui_test_support.h"
#include "main_dialog.h"
#include "scripted_job.h"

namespace app::qt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;

// A test starts with a shown dialog, a 1000-byte image in a fresh temporary directory, and an
// operator that clicks OK at its first look after a box comes up. Scripted jobs take their course
// from script_, which the test releases when the job may go on.
class GuiDialog : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/marovale-gui-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    image_ = (dir_ / "image.bin").string();
    // The stream is a temporary: it is flushed and closed at the end of the statement, so the
    // image is complete before a test uses it.
    std::ofstream(image_, std::ios::binary) << std::string(1000, '\x11');
    dialog_ = std::make_unique<MainDialog>();
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
  }

  void TearDown() override {
    // The order below matters. The hooks may refer to locals of a test body that has ended, so
    // they go before an event loop runs again. The job is released before it is stopped, and
    // stopped before the dialog that holds it is destroyed.
    operator_.onLook = nullptr;  // it may have looked at what the test body held
    operator_.onFileDialog = nullptr;
    operator_.AnswerBoxes(true);  // a job may still wait for its box
    script_.Release({});
    if (dialog_->Logic().m_pJob) dialog_->Logic().m_pJob->Stop();
    dialog_.reset();
    // The condition is false throughout, so this runs the event loop for the full 20 ms.
    WaitFor([] { return false; }, 20ms);  // lets closed boxes go
    fs::remove_all(dir_);
  }

  template <typename Widget>
  Widget* Get(int id) {
    // A control of another class gives null here. The expectation records the failure but does not
    // end the test, so the caller still receives the null.
    auto* widget = qobject_cast<Widget*>(dialog_->Control(id));
    EXPECT_NE(widget, nullptr) << "control " << id;
    return widget;
  }

  void UseScriptedJobs() {
    // The factory ignores the dialog it is given and builds jobs on the fixture's script_. It has
    // to be in place before Start is clicked.
    dialog_->Logic().CreateJob = [this](CMarovaleFlashDlg*) { return std::make_unique<ScriptedJob>(script_); };
    dialog_->Logic().CleanUpAfterFailure = [] {};
  }

  std::unique_ptr<MainDialog> dialog_;
  StandInOperator operator_;
  JobScript script_;
  fs::path dir_;
  std::string image_;
};

TEST_F(GuiDialog, BuildsTemplate102ControlByControl) {
  const DialogTemplate& dialogTemplate = MainDialogTemplate();
  EXPECT_EQ(dialog_->windowTitle(), "MarovaleFlash 1.0.0.1");
  EXPECT_EQ(dialog_->objectName(), "102");
  EXPECT_EQ(dialog_->minimumSize(), dialog_->maximumSize()) << "a fixed frame";

  // The dialog font's base units, measured here.
  const QFontMetrics metrics(dialog_->font());
  // The average over 52 letters is the horizontal unit. If the string were 364 pixels wide, the
  // average would be 7.0 and a base.x from 6.5 to 7.5 would pass, so the test does not depend on
  // how the dialog rounds.
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  const BaseUnits base = dialog_->DialogBaseUnitsInUse();
  EXPECT_NEAR(base.x, letters / 52.0, 0.5);
  EXPECT_EQ(base.y, metrics.height());
  // The size is given in dialog units and converted with the base just checked, so the expectation
  // follows the font that the platform supplies.
  EXPECT_EQ(dialog_->width(), HorizontalPixels(291, base));
  EXPECT_EQ(dialog_->height(), VerticalPixels(125, base));
  EXPECT_EQ(dialog_->font().pointSize(), 9);

  const std::map<ControlKind, const char*> kClasses = {{ControlKind::kPushButton, "QPushButton"},
                                                        {ControlKind::kComboBox, "QComboBox"},
                                                        {ControlKind::kEdit, "QLineEdit"},
                                                        {ControlKind::kStatic, "QLabel"}};
  // Only direct children are candidates; otherwise inner widgets, such as the line edit within an
  // editable combo box, would be searched too.
  const QList<QWidget*> children = dialog_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  int hidden = 0;
  for (const ControlTemplate& control : dialogTemplate.controls) {
    const QString name = QString::number(control.id);
    const QString caption = QString::fromUtf8(control.caption);
    // The labels without an id share -1; find each by its caption.
    QWidget* widget = nullptr;
    for (QWidget* child : children) {
      if (child->objectName() != name) continue;
      if (auto* label = qobject_cast<QLabel*>(child); control.id == kIdStatic && label->text() != caption) continue;
      widget = child;
    }
    SCOPED_TRACE(testing::Message() << "control " << control.id << " " << control.caption);
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->inherits(kClasses.at(control.kind)));
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      EXPECT_EQ(button->text(), caption);
    }
    // A child counts as visible only while its window is shown, so this comparison relies on SetUp
    // having shown the dialog.
    const bool shouldHide = (control.style & kStyleHidden) != 0;
    EXPECT_EQ(widget->isVisible(), !shouldHide);
    hidden += shouldHide ? 1 : 0;
    const PixelRect pixels = ToPixels(control.rect, base);
    EXPECT_EQ(widget->pos(), QPoint(pixels.x, pixels.y));
    EXPECT_EQ(widget->width(), pixels.width);
    // In a Windows dialog template the height of a combo box includes its dropped list, so it says
    // nothing about the height of the closed widget.
    if (control.kind != ControlKind::kComboBox) {
      EXPECT_EQ(widget->height(), pixels.height);
    }
    // Both sides are truth values, so this also fails for a control that takes strong focus
    // without having the tab stop style.
    EXPECT_EQ(widget->focusPolicy() == Qt::StrongFocus, (control.style & kStyleTabStop) != 0);
  }
  // The loop only compares widgets with the template. The fixed count also catches a hidden style
  // that is missing from the template itself, where both would still agree.
  EXPECT_EQ(hidden, 6);

  // Start and Close share their bottom edge in units (84 + 34, 85 + 33); each value
  // rounds on its own, so within a pixel.
  EXPECT_NEAR(Get<QPushButton>(kIdStart)->geometry().bottom(), Get<QPushButton>(kIdClose)->geometry().bottom(), 1);
  EXPECT_TRUE(Get<QPushButton>(kIdStart)->isDefault());
  EXPECT_TRUE(Get<QComboBox>(kIdComList)->isEditable());
  EXPECT_FALSE(Get<QComboBox>(kIdSpeedList)->isEditable());
  EXPECT_EQ(Get<QLabel>(kIdStatus)->frameShadow(), QFrame::Sunken);

  // The tab order is the template order; the focus starts on Start.
  EXPECT_EQ(QApplication::focusWidget(), Get<QPushButton>(kIdStart));
  std::vector<QString> order;
  QWidget* widget = Get<QPushButton>(kIdStart);
  // The focus chain is a ring, so the walk ends when it is back at Start. Hidden widgets, those
  // without strong focus and the inner parts of combo boxes are passed over, which leaves the
  // stops that the Tab key makes among the dialog's own controls.
  do {
    if (widget->isVisible() && widget->focusPolicy() == Qt::StrongFocus && widget->parentWidget() == dialog_.get()) {
      order.push_back(widget->objectName());
    }
    widget = widget->nextInFocusChain();
  } while (widget != Get<QPushButton>(kIdStart));
  EXPECT_THAT(order, ElementsAre("1", "2", "1000", "1001", "3", "1008"));

  const QList<QSize> sizes = dialog_->windowIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(32, 32)));
  const QImage big = MarovaleFlashIconImage(32);
  EXPECT_EQ(qAlpha(big.pixel(16, 16)), 255) << "drawn, not empty";
  EXPECT_EQ(qAlpha(big.pixel(0, 0)), 0) << "rounded corners";
}

TEST_F(GuiDialog, ComListHoldsEveryPortWithItsDeviceAndIgnoresTypedText) {
  // Get checks for a QComboBox only. The cast to ComPortList is unchecked and relies on the dialog
  // creating that class for this id.
  auto* com = static_cast<ComPortList*>(Get<QComboBox>(kIdComList));
  ASSERT_EQ(com->count(), 255);
  // Entry n is COM(n+1), and the device number counts from the start of its range.
  // Pseudo-terminals start at entry 80, so the last entry, 254, is number 254 - 80 = 174.
  const struct {
    int entry;
    const char* text;
    const char* device;
  } kEntries[] = {{0, "COM1", "/dev/ttyS0"},
                  {16, "COM17", "/dev/ttyUSB0"},
                  {48, "COM49", "/dev/ttyACM0"},
                  {80, "COM81", "/dev/pts/0"},
                  {254, "COM255", "/dev/pts/174"}};
  for (const auto& e : kEntries) {
    EXPECT_EQ(com->itemText(e.entry), e.text);
    EXPECT_EQ(com->itemData(e.entry, Qt::UserRole).toString(), e.device);
  }
  EXPECT_EQ(com->currentText(), "COM1");
  auto* speeds = Get<QComboBox>(kIdSpeedList);
  QStringList speedTexts;
  for (int i = 0; i < speeds->count(); ++i) speedTexts << speeds->itemText(i);
  EXPECT_EQ(speedTexts, QStringList({"4800", "9600", "19200", "38400", "57600", "115200"}));
  EXPECT_EQ(speeds->currentText(), "57600");

  // A pseudo-terminal that exists now is marked.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // The prefix "/dev/pts/" has nine characters. For "/dev/pts/7" the rest is "7", and the entry to
  // look at is 80 + 7 = 87.
  const int pts = std::stoi(std::string(ptsname(master)).substr(9));
  com->RefreshPresence();
  // A terminal numbered above 174 would lie past the last entry, so on a machine with that many
  // open the mark is not checked.
  if (pts <= 174) {
    EXPECT_TRUE(com->itemData(80 + pts, Qt::FontRole).value<QFont>().bold());
  }
  // Closing the master makes the terminal's device go away, so the next refresh has to take the
  // bold font off again.
  close(master);
  com->RefreshPresence();
  if (pts <= 174) {
    EXPECT_FALSE(com->itemData(80 + pts, Qt::FontRole).value<QFont>().bold());
  }

  // Typing into the field unselects; even an entry's exact name selects nothing.
  com->setCurrentIndex(4);
  EXPECT_EQ(dialog_->SelectedComboEntry(kIdComList), 4);
  com->lineEdit()->setFocus();
  com->lineEdit()->selectAll();
  // The field's text was selected, so the keys replace "COM5". "COM9" is the exact text of entry
  // 8, which is what a combo box that matches typed text would select.
  QTest::keyClicks(com->lineEdit(), "COM9");
  EXPECT_EQ(dialog_->SelectedComboEntry(kIdComList), -1);
  // By default an editable combo box adds the typed text as a new entry on Return, hence the count
  // check below.
  QTest::keyClick(com->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(dialog_->SelectedComboEntry(kIdComList), -1);
  EXPECT_EQ(com->count(), 255) << "nothing typed is added";
  QTest::keyClick(com->lineEdit(), Qt::Key_Down);
  EXPECT_EQ(dialog_->SelectedComboEntry(kIdComList), com->currentIndex()) << "arrow keys choose from the list";
  // Typing brings the selection back to -1, so an entry found selected at the end can only have
  // come from the open list.
  QTest::keyClicks(com->lineEdit(), "x");
  ASSERT_EQ(dialog_->SelectedComboEntry(kIdComList), -1);
  com->showPopup();
  EXPECT_GE(com->view()->minimumWidth(), com->view()->sizeHintForColumn(0));
  QTest::keyClick(com->view(), Qt::Key_Down);
  QTest::keyClick(com->view(), Qt::Key_Return);
  EXPECT_GE(dialog_->SelectedComboEntry(kIdComList), 0) << "chosen from the open list";
}

// Enter is Start unless another push button has the focus; Esc and the close box are
// Close.
TEST_F(GuiDialog, EnterStartsEscapeAndTheCloseBoxClose) {
  operator_.progressText = [this] { return Get<QLabel>(kIdProgress)->text(); };
  // No image has been chosen yet, so Start stops at its complaint about the missing file. The box
  // therefore proves that Enter reached Start, and no job is needed.
  Get<QLineEdit>(kIdImagePath)->setFocus();
  QTest::keyClick(Get<QLineEdit>(kIdImagePath), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return operator_.Boxes().size() == 1 && operator_.OpenBoxes() == 0; }, 2s));
  EXPECT_EQ(operator_.BoxTexts(), QStringList({"MarovaleFlash: Pls select Bin file first....."}));
  EXPECT_TRUE(operator_.Boxes()[0].modal);
  EXPECT_TRUE(dialog_->isVisible());

  const struct {
    const char* name;
    std::function<void(MainDialog&)> act;
  } kWays[] = {
      {"Enter on Close", [](MainDialog& d) {
         d.Control(kIdClose)->setFocus();
         QTest::keyClick(d.Control(kIdClose), Qt::Key_Return);
       }},
      {"Esc", [](MainDialog& d) { QTest::keyClick(d.Control(kIdImagePath), Qt::Key_Escape); }},
      {"close box", [](MainDialog& d) { d.close(); }},
      {"Close button", [](MainDialog& d) { QTest::mouseClick(d.Control(kIdClose), Qt::LeftButton); }},
  };
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    // Each way closes its dialog, so each gets a new one; dialog_ stays open beside it.
    auto dialog = std::make_unique<MainDialog>();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    way.act(*dialog);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
  }
  // Still the one box from above: had any of these ways triggered Start, its empty path would have
  // brought up another.
  EXPECT_EQ(operator_.Boxes().size(), 1u);
}

TEST_F(GuiDialog, BrowseOffersBinFilesAndCancelEmptiesThePath) {
  QStringList filters;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  // The file dialog is modal, so the click below returns after this hook has run. The captured
  // locals are then filled in and can be checked directly.
  operator_.onFileDialog = [&](QFileDialog& files) {
    filters = files.nameFilters();
    mode = files.fileMode();
    files.selectFile(QString::fromStdString(image_));
    // accept is protected in QFileDialog but public in QDialog. The call through the base is
    // virtual and still runs the file dialog's own version.
    static_cast<QDialog&>(files).accept();
  };
  QTest::mouseClick(Get<QPushButton>(kIdBrowse), Qt::LeftButton);
  EXPECT_EQ(filters, QStringList({"BIN File (*.bin)"}));
  EXPECT_EQ(mode, QFileDialog::ExistingFile);
  EXPECT_EQ(Get<QLineEdit>(kIdImagePath)->text().toStdString(), image_);

  // The path still holds the image chosen above, so the empty text afterwards shows that
  // cancelling cleared it.
  operator_.onFileDialog = [](QFileDialog& files) { files.reject(); };
  QTest::mouseClick(Get<QPushButton>(kIdBrowse), Qt::LeftButton);
  EXPECT_EQ(Get<QLineEdit>(kIdImagePath)->text(), "");
}

TEST(NameFilters, FromTheWindowsFilterText) {
  // The text comes in pairs of description and patterns. A description that already shows its
  // pattern is kept as it is; otherwise the patterns are added in parentheses, with spaces for the
  // semicolons. The closing bar yields no empty filter.
  EXPECT_EQ(NameFilters("BIN File (*.bin)|*.bin|"), QStringList({"BIN File (*.bin)"}));
  EXPECT_EQ(NameFilters("Images|*.bin;*.hex|All files|*.*|"), QStringList({"Images (*.bin *.hex)", "All files (*.*)"}));
  EXPECT_EQ(NameFilters(""), QStringList());
}

// A worker's box is shown on the GUI thread, without an owner: the dialog stays usable
// while the worker waits for the operator.
TEST_F(GuiDialog, WorkerBoxesComeUpOwnerlessWhileTheWorkerWaits) {
  operator_.AnswerBoxes(false);
  // The worker writes the counter while the GUI thread reads it, so it has to be atomic. It goes
  // up when a box call returns, which makes it the number of boxes answered.
  std::atomic<int> answered{0};
  std::thread worker([&] {
    engine::ShowErrorBox("Com Port open error");
    ++answered;
    engine::ShowApplicationMessage("Failed to open image source");
    ++answered;
  });
  ASSERT_TRUE(WaitFor([&] { return operator_.OpenBoxes() == 1; }, 2s));
  // A call that did not wait would return almost at once; these 100 ms give it time to show up in
  // the counter.
  WaitFor([] { return false; }, 100ms);
  EXPECT_EQ(answered, 0) << "the worker waits for the operator";
  auto* path = Get<QLineEdit>(kIdImagePath);
  QTest::keyClicks(path, "typed");
  EXPECT_EQ(path->text(), "typed") << "the dialog takes input while the box is open";

  operator_.AnswerBoxes(true);
  ASSERT_TRUE(WaitFor([&] { return answered == 2; }, 2s));
  // join runs no event loop, so a box requested during it could not be shown or answered. That is
  // why both answers are awaited first.
  worker.join();
  ASSERT_EQ(operator_.Boxes().size(), 2u);
  EXPECT_EQ(operator_.BoxTexts(),
            QStringList({"Error: Com Port open error", "MarovaleFlash: Failed to open image source"}));
  EXPECT_EQ(operator_.Boxes()[0].icon, QMessageBox::Information);
  EXPECT_EQ(operator_.Boxes()[1].icon, QMessageBox::NoIcon);
  for (const SeenBox& box : operator_.Boxes()) {
    EXPECT_FALSE(box.modal);
    EXPECT_TRUE(box.ownerless);
  }
}

// Close while the job waits for its error box: the box was open before Close, or the
// job asks for it while Close waits. Either way the box can be answered, the job ends,
// and the dialog closes.
TEST_F(GuiDialog, CloseDuringARunStillLetsTheJobsBoxBeAnswered) {
  for (bool boxFirst : {true, false}) {
    SCOPED_TRACE(boxFirst ? "box open before Close" : "box asked for during Close");
    // Close ends the dialog, so each pass needs its own, set up by hand like the fixture's. It has
    // to be given the job factory separately, because UseScriptedJobs only changes dialog_.
    auto dialog = std::make_unique<MainDialog>();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    dialog->Logic().CreateJob = [this](CMarovaleFlashDlg*) { return std::make_unique<ScriptedJob>(script_); };
    // Both passes use the same script_, so it is rearmed before Start creates the next job.
    script_.Rearm();
    // The operator keeps its records across passes, so the second pass starts with one box and
    // must end with two.
    const size_t boxesBefore = operator_.Boxes().size();
    static_cast<QLineEdit*>(dialog->Control(kIdImagePath))->setText(QString::fromStdString(image_));
    QTest::mouseClick(dialog->Control(kIdStart), Qt::LeftButton);
    ASSERT_NE(dialog->Logic().m_pJob, nullptr);
    ASSERT_FALSE(dialog->Control(kIdStart)->isEnabled());

    // The job reports failure and asks for a box in the same event. The box takes its text first
    // and its caption second, while the operator's record puts the caption in front: "Error: Flash
    // write error".
    auto failWithBox = [](ScriptedJob& run) {
      job::FinishedEvent failed{job::kJobFlashFailed};
      failed.box = job::FinishedEvent::Box{"Flash write error", "Error"};
      run.Emit(failed);
    };
    if (boxFirst) {
      operator_.AnswerBoxes(false);
      script_.Release(failWithBox);
      ASSERT_TRUE(WaitFor([&] { return operator_.OpenBoxes() == 1; }, 2s));
      // Answering has to be switched on before the click on Close, which does not return while the
      // job waits. The 300 ms count from when the operator first saw the box, which leaves time
      // for Close to be waiting when OK is clicked.
      operator_.AnswerBoxes(true, 300ms);
    } else {
      operator_.AnswerBoxes(true, 100ms);
      // This fires in the loop that Close's wait runs, so the box is requested about 300 ms from
      // here and answered some 100 ms later. The captured references stay valid because Close
      // cannot return before the job has been released and has ended.
      QTimer::singleShot(300, [&] { script_.Release(failWithBox); });
    }
    QTest::mouseClick(dialog->Control(kIdClose), Qt::LeftButton);  // returns once the job has ended

    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(dialog->Logic().m_pJob, nullptr);
    // The failure was still taken over from the job's event although the dialog was already
    // closing.
    EXPECT_EQ(dialog->Logic().m_JobValues.JobState, job::kJobFlashFailed);
    ASSERT_EQ(operator_.Boxes().size(), boxesBefore + 1);
    EXPECT_EQ(operator_.BoxTexts().back(), "Error: Flash write error");
  }
}

// The job-ended notice (nobody sends it): only once the job's thread has ended does it
// stop the timer and give the controls back.
TEST_F(GuiDialog, JobEndedNoticeWaitsForTheJobsThread) {
  UseScriptedJobs();
  Get<QLineEdit>(kIdImagePath)->setText(QString::fromStdString(image_));
  QTest::mouseClick(Get<QPushButton>(kIdStart), Qt::LeftButton);
  ASSERT_TRUE(dialog_->ProgressTimerRunning());
  // sendEvent delivers the event before it returns and does not take ownership, so the event can
  // live on the stack and its effect can be checked on the next line. The job has not been
  // released yet, so this notice must change nothing.
  QEvent early(kJobEndedEvent);
  QApplication::sendEvent(dialog_.get(), &early);
  EXPECT_TRUE(dialog_->ProgressTimerRunning());
  EXPECT_FALSE(Get<QPushButton>(kIdStart)->isEnabled());

  script_.Release({});
  // The ended job has to stay in m_pJob until the notice is handled: the condition dereferences
  // it, and the notice is judged by whether its thread still runs.
  ASSERT_TRUE(WaitFor([&] { return !dialog_->Logic().m_pJob->IsRunning(); }, 2s));
  QEvent notice(kJobEndedEvent);
  QApplication::sendEvent(dialog_.get(), &notice);
  EXPECT_FALSE(dialog_->ProgressTimerRunning());
  // Start was seen disabled above; now it and the other inputs of a run must accept input again.
  for (int id : {kIdBrowse, kIdStart, kIdComList, kIdSpeedList}) EXPECT_TRUE(dialog_->Control(id)->isEnabled()) << id;
}

}  // namespace
}  // namespace app::qt
