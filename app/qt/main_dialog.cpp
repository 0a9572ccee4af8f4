/*
 * Builds the operator dialog from its template and carries out the window operations that logic_
 * asks for. BuildControls makes one widget per template control and files it in controls_ by id;
 * the toolkit methods then find their widget through Control and do nothing, or give an empty
 * answer, for an unknown id. Input goes the other way: buttons, timer ticks and the close box end
 * in a call to logic_, and the dialog closes when EndDialog is called. The controls must exist
 * before OnInitDialog runs, as until then the lookups give null.
 */
#include "main_dialog.h"

#include <sys/stat.h>

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>

#include "app_icon.h"
#include "engine/message_box.h"
#include "engine/port_names.h"

namespace app::qt {
namespace {

// The 52 letters of both cases; BuildControls measures their joint width in the dialog font to get
// the base units.
constexpr const char* kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The length is passed along, so a null byte inside the text does not cut it short.
QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Gives the kind of the first range that contains the number, both ends included, or an empty
// string when none does.
const char* PortKind(int number) {
  for (const engine::PortNameRange& range : engine::PortNameRanges()) {
    if (number >= range.firstNumber && number <= range.lastNumber) return range.kind;
  }
  return "";
}

// An empty path counts as absent. stat follows links, so a link whose target is gone counts as
// absent too.
bool DeviceExists(const QString& path) {
  struct stat facts {};
  return !path.isEmpty() && stat(path.toLocal8Bit().constData(), &facts) == 0;
}

// The open COM list shows each entry's device beside its name: "COM17 (ttyUSB0)".
class ComPortDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    // The base call fills in the text that is extended below, so it has to come first. Only the
    // painted option changes, not the item's own text. A device "/dev/ttyUSB0" loses its five
    // leading characters and adds " (ttyUSB0)".
    QStyledItemDelegate::initStyleOption(option, index);
    QString device = index.data(Qt::UserRole).toString();
    if (device.startsWith(QLatin1String("/dev/"))) device = device.mid(5);
    if (!device.isEmpty()) option->text += QStringLiteral(" (%1)").arg(device);
  }
};

}  // namespace

QFont DialogFont() {
  const DialogTemplate& dialog = MainDialogTemplate();
  QFont font;
  // Qt tries the families in this order, so the later ones serve where the template's face is not
  // installed or lacks a character.
  font.setFamilies({QString::fromUtf8(dialog.fontFace), QStringLiteral("PMingLiU"), QStringLiteral("AR PL UMing TW"),
                    QStringLiteral("AR PL UMing HK")});
  font.setPointSize(dialog.fontPoints);
  return font;
}

QStringList NameFilters(const std::string& filter) {
  const QStringList parts = FromUtf8(filter).split(QLatin1Char('|'));
  QStringList filters;
  // The parts come in pairs of description and patterns. "BIN File (*.bin)|*.bin|" splits into
  // three parts, the last one empty, and the test on i + 1 keeps that unpaired part out.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    QString patterns = parts[i + 1];
    // Qt separates patterns by spaces: "*.bin;*.hex" becomes "*.bin *.hex".
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    if (description.isEmpty()) continue;
    // Qt takes the patterns from the parentheses at the end of the description.
    if (description.endsWith(QStringLiteral("(%1)").arg(patterns))) {
      filters << description;
    } else {
      filters << QStringLiteral("%1 (%2)").arg(description, patterns);
    }
  }
  return filters;
}

ComPortList::ComPortList(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // The field is a scratch pad, as in the Windows drop-down: what is typed there is
  // neither added to the list nor matched against it.
  setInsertPolicy(QComboBox::NoInsert);
  setDuplicatesEnabled(true);
  // Without a completer Qt does not extend typed text to a matching entry.
  setCompleter(nullptr);
  setItemDelegate(new ComPortDelegate(this));
  // textEdited reports the operator's typing and not a text set by code, so selecting an entry in
  // code does not set typed_.
  connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
    typed_ = true;
    choosing_ = false;
  });
  // Qt also emits activated when Enter is pressed on typed text that matches an entry; choosing_
  // is false then and typed_ stays true. A pick from the open list clears typed_ even if that
  // entry was already current.
  connect(this, &QComboBox::activated, this, [this] {
    if (choosing_) typed_ = false;
  });
}

void ComPortList::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      // Set before the base class handles the key, because activated is emitted during that call.
      choosing_ = true;
      break;
    default:
      break;
  }
  QComboBox::keyPressEvent(event);
}

void ComPortList::wheelEvent(QWheelEvent* event) {
  choosing_ = true;
  QComboBox::wheelEvent(event);
}

void ComPortList::SelectEntry(int index) {
  // setCurrentIndex does not emit activated, so the typed state has to be cleared here as well.
  setCurrentIndex(index);
  typed_ = false;
}

void ComPortList::RefreshPresence() {
  for (int i = 0; i < count(); ++i) {
    // Starting from the list's own font lets an entry lose its bold when its device has gone.
    QFont entryFont = font();
    entryFont.setBold(DeviceExists(itemData(i, Qt::UserRole).toString()));
    setItemData(i, entryFont, Qt::FontRole);
  }
}

void ComPortList::showPopup() {
  choosing_ = true;
  RefreshPresence();
  // Measured after the refresh, because bold entries are wider. The size hint includes the device
  // name that the delegate adds.
  view()->setMinimumWidth(view()->sizeHintForColumn(0) + 24);
  QComboBox::showPopup();
}

MainDialog::MainDialog(QWidget* parent) : QDialog(parent), logic_(*this), m_hIcon(MarovaleFlashIcon()) {
  // A fixed frame with caption and system menu (a close box), a window of its own.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  BuildControls();
  // OnInitDialog comes after BuildControls so that its toolkit calls find their widgets. When it
  // returns false, the focus is left as it is.
  if (logic_.OnInitDialog()) {
    // The first control with a tab stop takes the focus.
    for (const ControlTemplate& control : MainDialogTemplate().controls) {
      if ((control.style & kStyleTabStop) && !(control.style & kStyleHidden)) {
        Control(control.id)->setFocus();
        break;
      }
    }
  }
}

MainDialog::~MainDialog() { KillTimer(kProgressTimer); }

void MainDialog::BuildControls() {
  const DialogTemplate& dialog = MainDialogTemplate();
  setObjectName(QString::number(dialog.id));
  // The font is set first: the base units, and through them the pixel sizes below, are measured
  // from it. The child widgets inherit it, so the size hints of the combo boxes depend on it too.
  setFont(DialogFont());
  const QFontMetrics metrics(font());
  base_ = DialogBaseUnits(metrics.horizontalAdvance(QLatin1String(kLetters)), metrics.height());
  setWindowTitle(QString::fromUtf8(dialog.caption));
  setFixedSize(HorizontalPixels(dialog.width, base_), VerticalPixels(dialog.height, base_));

  for (const ControlTemplate& control : dialog.controls) {
    const QString caption = QString::fromUtf8(control.caption);
    QWidget* widget = nullptr;
    switch (control.kind) {
      case ControlKind::kPushButton: {
        auto* button = new QPushButton(caption, this);
        button->setAutoDefault(true);  // Enter presses the push button that has the focus
        if (control.id == kIdStart) button->setDefault(true);  // otherwise Start
        if (control.id == kIdStart) connect(button, &QPushButton::clicked, this, &MainDialog::accept);
        if (control.id == kIdClose) connect(button, &QPushButton::clicked, this, &MainDialog::reject);
        if (control.id == kIdBrowse) connect(button, &QPushButton::clicked, this, [this] { logic_.OnBrowse(); });
        widget = button;
        break;
      }
      case ControlKind::kComboBox: {
        QComboBox* combo = nullptr;
        if (control.style & kStyleEditableList) {
          combo = new ComPortList(this);
        } else {
          combo = new QComboBox(this);
        }
        widget = combo;
        break;
      }
      case ControlKind::kEdit: {
        auto* edit = new QLineEdit(caption, this);
        edit->setFrame((control.style & kStyleBorder) != 0);
        widget = edit;
        break;
      }
      case ControlKind::kStatic: {
        auto* label = new QLabel(caption, this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        if (control.style & kStyleSunken) {
          label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
          label->setLineWidth(2);
          label->setIndent(1);
        }
        widget = label;
        break;
      }
    }
    widget->setObjectName(QString::number(control.id));
    // Keeps the id and the template rectangle in dialog units readable on the widget after the
    // conversion to pixels.
    widget->setProperty("controlId", control.id);
    widget->setProperty("dialogUnits",
                        QRect(control.rect.x, control.rect.y, control.rect.width, control.rect.height));
    if (control.style & kStyleTabStop) {
      // StrongFocus accepts Tab and clicks, while ClickFocus leaves a control usable by mouse but
      // out of the Tab order.
      widget->setFocusPolicy(Qt::StrongFocus);
    } else if (control.kind == ControlKind::kStatic) {
      widget->setFocusPolicy(Qt::NoFocus);
    } else {
      widget->setFocusPolicy(Qt::ClickFocus);
    }

    const PixelRect pixels = ToPixels(control.rect, base_);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      // A combo box's template height is its dropped-down extent; the box itself is
      // as high as its font makes it.
      const int closedHeight = combo->sizeHint().height();
      combo->setGeometry(pixels.x, pixels.y, pixels.width, closedHeight);
      // Counts the text lines that fit below the closed box: an extent of 200 pixels less a box of
      // 24, at 16 pixels a line, gives 176 / 16 = 11. One row remains even if the extent is
      // smaller than the box.
      combo->setMaxVisibleItems(std::max(1, (pixels.height - closedHeight) / metrics.height()));
    } else {
      widget->setGeometry(pixels.x, pixels.y, pixels.width, pixels.height);
    }
    // A child hidden explicitly stays hidden when the dialog itself is shown.
    if (control.style & kStyleHidden) widget->setVisible(false);
    // Labels that share kIdStatic would collide in the map, so they are left out and Control gives
    // null for that id. The dialog owns the widgets as their parent; the map only points at them.
    if (control.id != kIdStatic) controls_[control.id] = widget;
  }
}

QWidget* MainDialog::Control(int id) const {
  const auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

void MainDialog::AddComboEntry(int id, const std::string& text) {
  auto* combo = qobject_cast<QComboBox*>(Control(id));
  if (combo == nullptr) return;
  combo->addItem(FromUtf8(text));
  // ComPortList declares no Q_OBJECT, so qobject_cast cannot be used for it and dynamic_cast makes
  // the test.
  if (auto* comList = dynamic_cast<ComPortList*>(combo)) {
    // Entry i is port number i + 1, whatever its text says.
    const int index = comList->count() - 1;
    const QString device = QString::fromStdString(engine::PortDevicePath(index + 1));
    comList->setItemData(index, device, Qt::UserRole);
    comList->setItemData(index, QStringLiteral("%1: %2").arg(device, QString::fromUtf8(PortKind(index + 1))),
                         Qt::ToolTipRole);
    QFont entryFont = comList->font();
    entryFont.setBold(DeviceExists(device));
    comList->setItemData(index, entryFont, Qt::FontRole);
  }
}

void MainDialog::SelectComboEntry(int id, int index) {
  if (auto* comList = dynamic_cast<ComPortList*>(Control(id))) {
    // SelectEntry also drops the typed state, which a plain setCurrentIndex would leave set.
    comList->SelectEntry(index);
  } else if (auto* combo = qobject_cast<QComboBox*>(Control(id))) {
    combo->setCurrentIndex(index);
  }
}

// The result is -1 for no selection, for text typed into the COM list and for an id that is not a
// combo box.
int MainDialog::SelectedComboEntry(int id) {
  if (auto* comList = dynamic_cast<ComPortList*>(Control(id))) return comList->SelectedEntry();
  if (auto* combo = qobject_cast<QComboBox*>(Control(id))) return combo->currentIndex();
  return -1;
}

std::string MainDialog::ComboText(int id) {
  auto* combo = qobject_cast<QComboBox*>(Control(id));
  return combo == nullptr ? std::string() : combo->currentText().toStdString();
}

std::string MainDialog::ControlText(int id) {
  QWidget* widget = Control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText().toStdString();
  return {};
}

// Changes edits and labels only; for another kind of control or an unknown id the call has no
// effect.
void MainDialog::SetControlText(int id, const std::string& text) {
  // Unchanged texts are left alone, so a refresh does not move the caret of an edit.
  const QString value = FromUtf8(text);
  QWidget* widget = Control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    if (edit->text() != value) edit->setText(value);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    if (label->text() != value) label->setText(value);
  }
}

void MainDialog::EnableControl(int id, bool enable) {
  if (QWidget* widget = Control(id)) widget->setEnabled(enable);
}

void MainDialog::SetTimer(int /*timerId: the only one*/, uint32_t periodMs) {
  // The dialog holds one Qt timer, so a new period replaces the running timer instead of adding a
  // second source of ticks.
  if (qtTimerId_ != 0) killTimer(qtTimerId_);
  qtTimerId_ = startTimer(static_cast<int>(periodMs));
}

void MainDialog::KillTimer(int /*timerId*/) {
  if (qtTimerId_ != 0) killTimer(qtTimerId_);
  // Zero means that no timer runs. It makes a repeated call harmless and is what
  // ProgressTimerRunning tests.
  qtTimerId_ = 0;
}

void MainDialog::timerEvent(QTimerEvent* event) {
  if (qtTimerId_ != 0 && event->timerId() == qtTimerId_) {
    // Qt picks its own timer ids, so the logic is given the id of its progress timer instead.
    logic_.OnTimer(kProgressTimer);
    return;
  }
  QDialog::timerEvent(event);
}

bool MainDialog::event(QEvent* event) {
  if (event->type() == kJobEndedEvent) {
    logic_.OnJobEnded();
    return true;
  }
  return QDialog::event(event);
}

void MainDialog::ShowApplicationBox(const std::string& text) { engine::ShowApplicationMessage(text.c_str()); }

// Cancelling and an empty selection both give no value; otherwise the first chosen file is
// returned as an absolute path in UTF-8.
std::optional<std::string> MainDialog::ShowFileOpenDialog(const FileDialogRequest& request) {
  QFileDialog dialog(this);
  dialog.setObjectName(QStringLiteral("fileOpenDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // An open dialog has no read-only box and never overwrites; the two existence
  // options are what ExistingFile does.
  dialog.setFileMode((request.options & kFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setNameFilters(NameFilters(request.filter));
  if (!request.defaultExtension.empty()) dialog.setDefaultSuffix(FromUtf8(request.defaultExtension));
  if (!request.fileName.empty()) dialog.selectFile(FromUtf8(request.fileName));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return QFileInfo(chosen.front()).absoluteFilePath().toStdString();
}

void MainDialog::SetWindowIcons() { setWindowIcon(m_hIcon); }

// done closes the dialog directly. accept and reject are overridden to call logic_, so using them
// here would lead back into the logic without closing anything.
void MainDialog::EndDialog(int result) { done(result == kResultOk ? QDialog::Accepted : QDialog::Rejected); }

// QDialog::accept is not called, so Start by itself leaves the dialog open.
void MainDialog::accept() { logic_.OnOK(); }

void MainDialog::reject() { logic_.OnCancel(); }

}  // namespace app::qt
