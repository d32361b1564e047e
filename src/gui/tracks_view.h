#pragma once
// The tracks list: one row per track in the list's order, with the track's
// Play and Active as the row's check box, the activity bar behind the name
// while a run plays, and the header fitted to the window.
#include <QTreeWidget>
#include <vector>

#include "app/tracks_list.h"

namespace tonalith::gui {

class TTracksView final : public QTreeWidget {
  Q_OBJECT
 public:
  static constexpr int kTrackRole = Qt::UserRole + 1;
  static constexpr int kActivityRole = Qt::UserRole + 2;

  explicit TTracksView(QWidget* parent = nullptr);

  // `CreateTracksInfoGrid`: every row anew.
  void CreateRows(const TTrackListOptions& options);
  // `UpdateTracksInfoGrid`: the texts of the rows as they stand.
  void UpdateRows(const TTrackListOptions& options);
  // The activity bars (share 0..1 per track; empty: none).
  void ShowActivity(const std::vector<double>& byTrack);
  void SetRunning(bool running);
  // `GetFocusedTrack`, `SetTracksInfoGridRow`.
  int FocusedTrack() const;
  void SelectTrack(int track);
  const std::vector<int>& Order() const { return order_; }
  // The header's sections that are not fixed share the room the fixed ones
  // leave, in proportion to their widths.
  void FitHeader();

 signals:
  void PlayChecked(int track, bool play, Qt::KeyboardModifiers modifiers);
  void TrackDoubleClicked(int track);
  void FilesDropped(const QStringList& files);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void FillRow(QTreeWidgetItem* item, const TTrackRow& row);
  std::vector<int> order_;
  bool filling_ = false;
};

} // namespace tonalith::gui
