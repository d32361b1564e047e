/*
 * Shows the track list as a flat, checkable tree whose rows follow TrackRowOrder, and keeps that
 * order in order_ so that row i holds track order_[i]. CreateRows rebuilds every item, UpdateRows
 * refills the items in place and falls back to a rebuild when the order has changed, and
 * ShowActivity sets only the activity role that TActivityDelegate paints. While any of these fill
 * rows, filling_ is set, so the itemChanged handler does not report their check boxes as the
 * user's clicks. FitHeader shares the window's width among the resizable columns after each resize
 * and each rebuild.
 */
#include "gui/tracks_view.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QUrl>

namespace tonalith::gui {
namespace {

// Draws the activity bar behind the track's name.
class TActivityDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const double share = index.data(TTracksView::kActivityRole).toDouble();
    if (share > 0) {
      QRect bar = option.rect.adjusted(1, 2, -1, -2);
      // The bar grows from the left in proportion to the share and is capped at the cell. A
      // 100-pixel cell gives a 98-pixel bar after the inset, a share of 0.5 fills 49 pixels of it,
      // and any share above 1 fills all of it.
      bar.setWidth(static_cast<int>(bar.width() * std::min(1.0, share)));
      p->fillRect(bar, QColor(255, 170, 60, 170));
    }
    QStyledItemDelegate::paint(p, option, index);
  }
};

// The colour column shows the track's colour as its background.
class TColourDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Reads the same custom role that FillRow stores the track's colour under. A cell without it
    // paints only as usual.
    const QVariant colour = index.data(Qt::DecorationRole + 100);
    if (colour.isValid()) p->fillRect(option.rect.adjusted(2, 2, -2, -2), colour.value<QColor>());
    QStyledItemDelegate::paint(p, option, index);
  }
};

} // namespace

TTracksView::TTracksView(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAlternatingRowColors(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setAcceptDrops(true);
  setDropIndicatorShown(false);
  const auto columns = TrackColumns();
  setColumnCount(static_cast<int>(columns.size()));
  QStringList titles;
  for (const TTrackColumn& c : columns) titles << c.Text;
  setHeaderLabels(titles);
  QHeaderView* h = header();
  h->setStretchLastSection(false);
  h->setSectionsMovable(false);
  h->setMinimumSectionSize(16);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    const TTrackColumn& c = columns[static_cast<size_t>(i)];
    h->resizeSection(i, c.Width);
    // Columns whose MinWidth is zero keep their width, and FitHeader skips them. The user can drag
    // the others, and FitHeader rescales them.
    h->setSectionResizeMode(i, c.MinWidth == 0 ? QHeaderView::Fixed : QHeaderView::Interactive);
  }
  setItemDelegateForColumn(tcName, new TActivityDelegate(this));
  setItemDelegateForColumn(tcColour, new TColourDelegate(this));
  connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    // Only the track column's check box counts, and only when the user changed it rather than
    // FillRow.
    if (filling_ || column != tcTrack) return;
    emit PlayChecked(item->data(tcTrack, kTrackRole).toInt(), item->checkState(tcTrack) == Qt::Checked,
                     QApplication::keyboardModifiers());
  });
  connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    emit TrackDoubleClicked(item->data(tcTrack, kTrackRole).toInt());
  });
}

void TTracksView::FillRow(QTreeWidgetItem* item, const TTrackRow& row) {
  for (int c = 0; c < kTrackColumnCount; ++c) item->setText(c, QString::fromStdString(row.Cells[static_cast<size_t>(c)]));
  item->setData(tcTrack, kTrackRole, row.Track);
  item->setCheckState(tcTrack, row.Checked ? Qt::Checked : Qt::Unchecked);
  item->setData(tcColour, Qt::DecorationRole + 100, QColor::fromRgb(TrackColourRgb(row.Track)));
  item->setIcon(tcTrack, row.HasLayers ? style()->standardIcon(QStyle::SP_ArrowDown) : QIcon());
  for (int c : {tcChannel, tcBank, tcVol, tcPan, tcSize}) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  if (row.IsLayer) item->setForeground(tcTrack, palette().color(QPalette::Disabled, QPalette::Text));
}

void TTracksView::CreateRows(const TTrackListOptions& options) {
  filling_ = true;
  // The focused track is read before clear() deletes the items and is selected again at the end,
  // so a rebuild keeps the user's place.
  const int focused = FocusedTrack();
  clear();
  order_ = TrackRowOrder();
  QList<QTreeWidgetItem*> items;
  for (int t : order_) {
    auto* item = new QTreeWidgetItem;
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    FillRow(item, TrackRow(t, options));
    items << item;
  }
  addTopLevelItems(items);
  // filling_ is cleared before the selection is restored, since selecting does not touch check
  // states.
  filling_ = false;
  SelectTrack(focused);
  FitHeader();
}

void TTracksView::UpdateRows(const TTrackListOptions& options) {
  // A rebuild is needed when the row count or the track order no longer matches. Otherwise each
  // row keeps its item and only its contents are refilled.
  if (static_cast<int>(order_.size()) != topLevelItemCount() || order_ != TrackRowOrder()) return CreateRows(options);
  filling_ = true;
  for (int i = 0; i < topLevelItemCount(); ++i) FillRow(topLevelItem(i), TrackRow(order_[static_cast<size_t>(i)], options));
  filling_ = false;
}

void TTracksView::ShowActivity(const std::vector<double>& byTrack) {
  filling_ = true;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    const auto t = static_cast<size_t>(order_[static_cast<size_t>(i)]);
    // Tracks past the end of byTrack get a share of 0, which draws no bar. An empty vector clears
    // every bar.
    const double share = t < byTrack.size() ? byTrack[t] : 0.0;
    QTreeWidgetItem* item = topLevelItem(i);
    if (item->data(tcName, kActivityRole).toDouble() != share) item->setData(tcName, kActivityRole, share);
  }
  filling_ = false;
}

void TTracksView::SetRunning(bool running) { headerItem()->setText(tcSize, SizeColumnTitle(running)); }

int TTracksView::FocusedTrack() const {
  const QTreeWidgetItem* item = currentItem();
  // With no current item the result is 0, which SelectTrack treats like track 1.
  return item ? item->data(tcTrack, kTrackRole).toInt() : 0;
}

void TTracksView::SelectTrack(int track) {
  // Tracks below 1 map to track 1. When GetRowForTrack gives a negative row, the first row is
  // selected instead, and an empty list selects nothing.
  int row = GetRowForTrack(order_, track < 1 ? 1 : track);
  if (row < 0 && topLevelItemCount() > 0) row = 0;
  if (row >= 0) setCurrentItem(topLevelItem(row));
}

void TTracksView::FitHeader() {
  const auto columns = TrackColumns();
  QHeaderView* h = header();
  int fixed = 0, flexible = 0;
  for (int i = 0; i < static_cast<int>(columns.size()); ++i)
    (columns[static_cast<size_t>(i)].MinWidth == 0 ? fixed : flexible) += h->sectionSize(i);
  // For example, with a viewport 500 wide, fixed columns of 100 and flexible ones of 150 and 50,
  // room is 400 and flexible is 200, so the two become 300 and 100, each no narrower than its
  // MinWidth.
  const int room = viewport()->width() - fixed;
  if (flexible <= 0 || room <= 0) return;
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    const TTrackColumn& c = columns[static_cast<size_t>(i)];
    if (c.MinWidth == 0) continue;
    h->resizeSection(i, std::max(c.MinWidth, h->sectionSize(i) * room / flexible));
  }
}

void TTracksView::resizeEvent(QResizeEvent* e) {
  QTreeWidget::resizeEvent(e);
  FitHeader();
}

void TTracksView::dragEnterEvent(QDragEnterEvent* e) {
  // Only drags that carry URLs are accepted. Which of them are local files is decided at the drop.
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TTracksView::dragMoveEvent(QDragMoveEvent* e) {
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TTracksView::dropEvent(QDropEvent* e) {
  QStringList files;
  // URLs that are not local files are skipped. A drop with no local file is not accepted and emits
  // nothing.
  for (const QUrl& url : e->mimeData()->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  if (!files.isEmpty()) {
    e->acceptProposedAction();
    emit FilesDropped(files);
  }
}

} // namespace tonalith::gui
