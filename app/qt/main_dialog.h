// The operator dialog on Qt 6 Widgets: template 102 built control by control (the ids
// are the widgets' object names, the geometry comes from dialog units and the dialog
// font), and the window operations that CMarovaleFlashDlg drives.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QIcon>

#include <map>
#include <optional>
#include <string>

#include "dialog_template.h"
#include "dialog_toolkit.h"
#include "marovale_flash_dlg.h"

namespace app::qt {

// The job-ended notice (the private message WM_USER+2 of the Windows dialog). Nothing
// sends it; the tick is how the dialog learns that a job has ended.
inline constexpr QEvent::Type kJobEndedEvent = static_cast<QEvent::Type>(QEvent::User + 2);

// The COM list: COM1 to COM255, each with its device path (shown beside the name in
// the open list, present devices in bold). Text typed into its field selects nothing.
class ComPortList : public QComboBox {
 public:
  explicit ComPortList(QWidget* parent);
  // The selected entry, -1 when the operator has typed into the field since.
  int SelectedEntry() const { return typed_ ? -1 : currentIndex(); }
  void SelectEntry(int index);
  // Marks the entries whose device exists now.
  void RefreshPresence();
  void showPopup() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  bool typed_ = false;
  // The operator is choosing from the list (open list, arrow keys, wheel), not typing:
  // Qt also selects an entry whose name has been typed, which must not count.
  bool choosing_ = false;
};

class MainDialog : public QDialog, public DialogToolkit {
 public:
  explicit MainDialog(QWidget* parent = nullptr);
  ~MainDialog() override;

  CMarovaleFlashDlg& Logic() { return logic_; }
  // The control of this id (null for an unknown id; the labels without id share -1).
  QWidget* Control(int id) const;
  BaseUnits DialogBaseUnitsInUse() const { return base_; }
  bool ProgressTimerRunning() const { return qtTimerId_ != 0; }

  // DialogToolkit.
  void AddComboEntry(int id, const std::string& text) override;
  void SelectComboEntry(int id, int index) override;
  int SelectedComboEntry(int id) override;
  std::string ComboText(int id) override;
  std::string ControlText(int id) override;
  void SetControlText(int id, const std::string& text) override;
  void EnableControl(int id, bool enable) override;
  void SetTimer(int timerId, uint32_t periodMs) override;
  void KillTimer(int timerId) override;
  void ShowApplicationBox(const std::string& text) override;
  std::optional<std::string> ShowFileOpenDialog(const FileDialogRequest& request) override;
  void SetWindowIcons() override;
  void EndDialog(int result) override;

  // The OK command (Start) and the Cancel command (Close, Esc, the window's close box).
  void accept() override;
  void reject() override;

 protected:
  bool event(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void BuildControls();

  CMarovaleFlashDlg logic_;
  QIcon m_hIcon;
  BaseUnits base_{};
  std::map<int, QWidget*> controls_;
  int qtTimerId_ = 0;
};

// The dialog font: the template's face at its size, with look-alike faces after it.
QFont DialogFont();

// "BIN File (*.bin)|*.bin|" as Qt name filters: "BIN File (*.bin)".
QStringList NameFilters(const std::string& filter);

}  // namespace app::qt
