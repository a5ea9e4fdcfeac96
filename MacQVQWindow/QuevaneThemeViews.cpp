/*
 * Draws Quevane's themed controls and composes its dock picture, taking pictures from QuevaneImage
 * and many colours and offsets from UISettings. ProgressBarView and RQDetailView each hold a model
 * that decides what is shown, and their paint methods turn it into canvas calls. In RQDetailView a
 * paint also lays down the clickable regions; a click runs a region's action, the height is taken
 * from the model again, and the repaint lays the regions anew. The resource folder is shared
 * state: where one is used it must be set before the views are built, since their constructors
 * load pictures.
 */
#include "QuevaneThemeViews.h"

#include <stdio.h>
#include <sys/stat.h>

#include <QResizeEvent>
#include <cmath>

#include "HistoryView.h"
#include "MacPaths.h"
#include "RQItemNode.h"
#include "ui/StatusItem.h"

namespace {

// Empty means that pictures come from the bundle; otherwise this folder is the only place
// searched.
std::string g_resourceDir;

const UISettings& theme() { return UISettings::instance(); }

// The colour parts run from 0 to 255 and are scaled to 0..1, so 101 becomes about 0.396; the alpha
// is already 0..1 and passes through unscaled.
ui::Rgba rgb255(int r, int g, int b, float a = 1) { return ui::Rgba{r / 255.0f, g / 255.0f, b / 255.0f, a}; }

}  // namespace

// Affects later loads only: pictures a view or the scroller has already loaded stay as they are.
void QuevaneSetResourceDir(const std::string& dir) { g_resourceDir = dir; }

// Takes names with or without their extension: "collapsed.png" matches on the first try,
// "scrollarrow_up" on the second, as "scrollarrow_up.png". A file that exists but cannot be
// decoded counts as not found.
QImage QuevaneImage(const std::string& name) {
  if (!g_resourceDir.empty()) {
    for (const std::string& path : {g_resourceDir + "/" + name, g_resourceDir + "/" + name + ".png"}) {
      QImage image(QString::fromStdString(path));
      if (!image.isNull()) return image;
    }
    // With a folder set there is no fall back to the bundle; callers get a null image and have to
    // cope with it, as drawExpansionBar does.
    return QImage();
  }
  return ui::bundleImage(name);
}

// --- ProgressBarView ---------------------------------------------------------

ProgressBarView::ProgressBarView(QWidget* parent) : ui::View(parent, false) {}

ProgressBarView::~ProgressBarView() {
  // Only stopped here: the timer is a child of this view, so QObject deletes it.
  if (m_timer) m_timer->stop();
}

void ProgressBarView::setProgressValue(float value) {
  m_model.setProgressValue(value);
  setNeedsDisplay();
}

void ProgressBarView::startProcessingAnimation() {
  // One step every 100 ms, ten a second. The view is both the timer's parent and the connection's
  // context, so no step can reach a destroyed view.
  m_timer = new QTimer(this);
  connect(m_timer, &QTimer::timeout, this, [this] { animator(); });
  m_timer->start(100);
  m_model.start();
}

void ProgressBarView::stopProcessingAnimation() {
  // Without a running timer this still stops the model and redraws. deleteLater, unlike delete,
  // also allows a stop that comes from within the timer's own timeout.
  if (m_timer) {
    m_timer->stop();
    m_timer->deleteLater();
    m_timer = nullptr;
  }
  m_model.stop();
  setNeedsDisplay();
}

void ProgressBarView::animator() {
  m_model.animatorStep();
  setNeedsDisplay();
}

void ProgressBarView::paint(ui::Canvas& c) {
  const double w = width(), h = height();
  c.strokeRect(ui::Rect{0, 0, w, h}, rgb255(40, 40, 40));
  c.save();
  c.setAntialias(false);
  // Mirrors y to h + 1 - y, so the rectangles below count from the top. With h = 20 the fill's y
  // range 2..20 lands on 19..1, one point inside the outline, and the gloss range 2..7.4 lands on
  // 19..13.6, the upper part of the bar.
  c.translate(0, h + 1);
  c.scale(1, -1);
  c.fillRect(ui::Rect{1, 2, w - 2, h - 2}, rgb255(101, 101, 101));
  QuartzUtils::gradientFillRectangle(c, ui::Rect{1, 2, w - 2, 0.3 * (h - 2)}, rgb255(150, 150, 150),
                                     rgb255(101, 101, 101), 0);
  const double f = m_model.fraction();
  const ui::Rgba bar = m_model.barColor();
  // The filled part covers the same inner area scaled by the fraction: with w = 102 and a fraction
  // of 0.25 it is 25 points wide. Its gloss must use the same width, or it would run past the
  // fill.
  c.fillRect(ui::Rect{1, 2, (w - 2) * f, h - 2}, bar);
  QuartzUtils::gradientFillRectangle(c, ui::Rect{1, 2, (w - 2) * f, 0.3 * (h - 2)}, m_model.glossColor(), bar, 0);
  c.restore();
  // The text comes after restore, since inside the mirrored coordinates it would be drawn upside
  // down. Its rectangle is moved down 7 points from the bar's own.
  ui::TextStyle style = ui::TextStyle::fixed(10, ui::Rgba{1, 1, 1, 1});
  style.align = ui::Align::Center;
  c.drawText(ui::Rect{0, -7, w, h}, m_model.text(), style);
}

// --- DisclosureBarView -------------------------------------------------------

DisclosureBarView::DisclosureBarView(QWidget* parent) : ui::View(parent, false) {
  // The button's checked state is the bar's expanded state; no second flag has to be kept in step
  // with it.
  m_btnTriangle = new ui::ImageButton(this);
  m_btnTriangle->setCheckable(true);
  m_btnTriangle->setImage(QuevaneImage("collapsed.png"));
  m_btnTriangle->setAlternateImage(QuevaneImage("expanded.png"));
  m_btnTriangle->resize(10, 10);
  // Bound to clicked, which setChecked does not emit: setExpanded can therefore set the triangle
  // from code without running the action, while a user's click toggles it first and then runs the
  // action.
  connect(m_btnTriangle, &QAbstractButton::clicked, this, [this] {
    if (m_action) m_action();
  });
  m_style = ui::TextStyle::system(10, theme().getHeaderTitleColor());
  m_style.kerning = 0.25;
}

void DisclosureBarView::resizeEvent(QResizeEvent*) {
  int x = theme().getTriangleHorizOffset();
  // A bar whose left edge lies outside its parent moves the triangle right by the hidden part: at
  // x = -4 with an offset of 6 it sits at 10. This is worked out on a resize only, not when the
  // bar is merely moved.
  if (this->x() < 0) x += -this->x();
  // Qt counts y downwards here, so this centres the 10 point triangle: a height of 20 gives 20 - 5
  // - 10 = 5.
  m_btnTriangle->move(x, height() - (height() / 2 - 5) - 10);
}

void DisclosureBarView::setTitle(const std::string& title) {
  m_title = title;
  m_attributed = false;
  // The style is built anew so that one left by setAttributedTitle does not carry over, and so
  // that the theme's present colour is used.
  m_style = ui::TextStyle::system(10, theme().getHeaderTitleColor());
  m_style.kerning = 0.25;
  setNeedsDisplay();
}

void DisclosureBarView::setAttributedTitle(const std::string& title, const ui::TextStyle& style) {
  m_title = title;
  m_attributed = true;
  // The caller's style is taken whole, kerning included; paint both measures and draws with it.
  m_style = style;
  setNeedsDisplay();
}

void DisclosureBarView::clearTitle() {
  m_title.clear();
  m_attributed = false;
  setNeedsDisplay();
}

void DisclosureBarView::setExpanded(bool expanded) { m_btnTriangle->setChecked(expanded); }

bool DisclosureBarView::isExpanded() const { return m_btnTriangle->isChecked(); }

// A press anywhere on the bar acts as a click on the triangle, so it toggles the state and runs
// the action by the same path.
void DisclosureBarView::mouseDown(ui::Point, int) { m_btnTriangle->click(); }

void DisclosureBarView::paint(ui::Canvas& c) {
  const double w = width(), h = height();
  const UISettings& t = theme();
  QuartzUtils::gradientFillRectangle(c, ui::Rect{0, 0, w, h - 1}, t.getHeaderGradientStartColor(),
                                     t.getHeaderGradientEndColor(), 0);
  const bool aa = c.antialias();
  c.setAntialias(false);
  // The highlight goes first and the shadow over it. Both rectangles share their right and bottom
  // edges, where the shadow covers the highlight; on the left and at the top the highlight stays
  // visible one point inside. Swapping the two calls would lose that engraved look.
  c.strokeRect(ui::Rect{1, 0, w - 1, h - 3}, t.getHeaderOutlineHighlightColor());
  c.strokeRect(ui::Rect{0, 0, w, h - 2}, t.getHeaderOutlineShadowColor());
  c.setAntialias(aa);
  if (m_title.empty()) return;
  // The title starts three offsets in, clear of the triangle, and keeps the same margin on the
  // right: an offset of 5 and a width of 200 leave 15..185. It is measured in the style it is
  // drawn in, or the vertical centring would be off.
  const double off = t.getTriangleHorizOffset();
  const ui::Size s = ui::Canvas::measure(m_title, m_style);
  // The rectangle's top edge (the larger y) lies the text height above y.
  c.drawText(ui::Rect{3 * off, ((h - 1) - s.height) / 2, w - 6 * off, s.height}, m_title, m_style);
}

// --- bottom bar, drop overlay, buttons, rows, scroller -------------------------

void RQControlView::paint(ui::Canvas& c) {
  const double w = width(), h = height();
  const UISettings& t = theme();
  QuartzUtils::gradientFillRectangle(c, ui::Rect{0, 0, w, h - 1}, t.getHeaderGradientStartColor(),
                                     t.getHeaderGradientEndColor(), 0);
  const bool aa = c.antialias();
  c.setAntialias(false);
  // The same highlight and shadow pairing as in DisclosureBarView, but each outline reaches one
  // point higher.
  c.strokeRect(ui::Rect{1, 0, w - 1, h - 2}, t.getHeaderOutlineHighlightColor());
  c.strokeRect(ui::Rect{0, 0, w, h - 1}, t.getHeaderOutlineShadowColor());
  c.setAntialias(aa);
}

// The overlay lets mouse events through to the widgets beneath it.
DropView::DropView(QWidget* parent) : ui::View(parent, false) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void DropView::paint(ui::Canvas& c) {
  const double w = width(), h = height();
  c.fillRect(ui::Rect{0, 0, w, h}, rgb255(122, 122, 122, 0.7f));
  c.setAntialias(true);
  // The dark panel starts at half the height and is 25 points tall; the text's rectangle has the
  // same size but lies 5 points lower. With h = 100 they span 50..75 and 45..70.
  c.fill(QuartzUtils::bezierPathWithRoundedRect(ui::Rect{5, h / 2, w - 10, 25}, 10), ui::Rgba{0, 0, 0, 0.7f});
  ui::TextStyle style = ui::TextStyle::system(12, ui::Rgba{1, 1, 1, 1});
  style.align = ui::Align::Center;
  c.drawText(ui::Rect{5, h / 2 - 5, w - 10, 25}, "Add to render queue", style);
}

namespace ButtonBuilder {

// The title is not drawn into the picture: the button draws its own text, so the picture depends
// only on the size, the highlight and the theme. Fractions of a point in the size are cut off.
QImage imageOfButtonWithSize(ui::Size size, const std::string&, bool hasHighlight) {
  const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
  ui::ImageCanvas image(w, h);
  ui::Canvas& c = image.canvas();
  c.setAntialias(true);
  const ui::Path rounded = QuartzUtils::bezierPathWithRoundedRect(ui::Rect{0, 0, double(w), double(h)}, 4);
  c.save();
  // The clip stays on for the stroke as well, so only the inner half of the outline is kept and
  // nothing spills outside the rounded corners.
  c.clip(rounded);
  const UISettings& t = theme();
  if (!hasHighlight)
    QuartzUtils::gradientFillRectangle(c, ui::Rect{0, 0, double(w), double(h)}, t.getButtonEndGradientColor(),
                                       t.getButtonStartGradientColor(), 0);
  else
    c.fillRect(ui::Rect{0, 0, double(w), double(h)}, UISettings::grey(0.45f));
  c.stroke(rounded, ui::Rgba{0, 0, 0, 1});
  c.restore();
  return image.finish();
}

}  // namespace ButtonBuilder

// Both pictures are rendered here, once, for this size and the theme's present colours; a later
// change of either needs new pictures. A button given a parent is owned by it, as with any Qt
// widget.
ui::ImageButton* QuevaneShadowButton(QWidget* parent, const std::string& title, ui::Size size, int titleSize,
                                     double kerning) {
  auto* b = new ui::ImageButton(parent);
  b->setText(QString::fromStdString(title));
  b->resize(static_cast<int>(size.width), static_cast<int>(size.height));
  b->setImage(ButtonBuilder::imageOfButtonWithSize(size, title, false));
  b->setAlternateImage(ButtonBuilder::imageOfButtonWithSize(size, title, true));
  ui::TextStyle style = ui::TextStyle::system(titleSize, theme().getHeaderTitleColor());
  style.align = ui::Align::Center;
  style.kerning = kerning;
  b->setTitleStyle(style);
  return b;
}

void QuevaneDrawQueueRow(ui::Canvas& c, const ui::Rect& r, bool selected) {
  const UISettings& t = theme();
  if (selected)
    QuartzUtils::gradientFillRectangle(c, r, rgb255(49, 142, 208), rgb255(4, 42, 115), 0);
  else
    c.fillRect(r, t.getQueuedItemsBackgroundColor());
  const bool aa = c.antialias();
  c.setAntialias(false);
  // Two one-point lines separate the rows: for a row at y = 0 with height 20 the shadow lies at 19
  // and the highlight at 20, which is already the edge where an adjoining row begins. Antialiasing
  // is off to keep them sharp and is put back afterwards for the caller.
  c.line(ui::Point{r.x, r.y + r.height - 1}, ui::Point{r.right(), r.y + r.height - 1},
         t.getQueuedItemsOutlineShadowColor());
  c.line(ui::Point{r.x, r.y + r.height}, ui::Point{r.right(), r.y + r.height}, t.getQueuedItemsOutlineHighlightColor());
  c.setAntialias(aa);
}

// Paints in layers: background, slot, arrows, then knob. The arrow pictures are loaded at the
// first call and kept for the life of the process, so a resource folder has to be set before
// anything scrolls into view.
void QuevaneDrawScroller(ui::Canvas& c, const ui::ScrollBar::Parts& p) {
  const UISettings& t = theme();
  const int orientation = p.vertical ? 1 : 0;
  c.fillRect(p.bounds, t.getBackgroundColor());
  QuartzUtils::gradientFillRectangle(c, p.bounds, t.getScrollSlotGradientStartColor(),
                                     t.getScrollSlotGradientEndColor(), orientation);
  // Both arrow pictures, each at its own end (the style never groups them).
  static const QImage up = QuevaneImage("scrollarrow_up"), down = QuevaneImage("scrollarrow_dn"),
                      left = QuevaneImage("scrollarrow_lt"), right = QuevaneImage("scrollarrow_rt");
  const double dh = down.height(), uh = up.height();
  if (p.vertical) {
    // An arrow part without extent along the bar's direction means that there is no arrow at that
    // end.
    if (p.increment.height > 0) c.compositeToPoint(down, ui::Point{p.increment.x, p.increment.y + dh + 1});
    if (p.decrement.height > 0) c.compositeToPoint(up, ui::Point{p.decrement.x, p.decrement.y + uh});
  } else {
    if (p.increment.width > 0) c.compositeToPoint(right, ui::Point{p.increment.x + 1, p.increment.y + dh});
    if (p.decrement.width > 0) c.compositeToPoint(left, ui::Point{p.decrement.x + 1, p.decrement.y + uh});
  }
  // Without a knob the slot and arrows already drawn are the whole picture.
  if (p.knob.width <= 0 || p.knob.height <= 0) return;
  ui::Rect k = p.knob;
  k.x += 1;
  k.width -= 1;
  c.save();
  c.setAntialias(true);
  c.clip(QuartzUtils::bezierPathWithRoundedRect(k, 4));
  QuartzUtils::gradientFillRectangle(c, k, t.getScrollKnobGradientStartColor(), t.getScrollKnobGradientEndColor(),
                                     orientation);
  // A horizontal knob is shrunk only after its fill, so its outline runs inside the filled shape:
  // a knob of 0,0,50,15 is filled as 1,0,49,15 and outlined as 1,1,49,14. The clip still has the
  // filled shape.
  if (!p.vertical) {
    k.y += 1;
    k.height -= 1;
  }
  c.stroke(QuartzUtils::bezierPathWithRoundedRect(k, 4), t.getScrollKnobOutlineColor());
  c.restore();
}

// --- RQDetailView ------------------------------------------------------------

namespace {

ui::TextStyle labelStyle() {
  // Right alignment makes each label end next to its value, whatever its length.
  ui::TextStyle s = ui::TextStyle::system(9, theme().getDetailViewLabelColor());
  s.align = ui::Align::Right;
  return s;
}

ui::TextStyle valueStyle() { return ui::TextStyle::system(9, theme().getDetailViewValueColor()); }

ui::TextStyle linkStyle() {
  ui::TextStyle s = valueStyle();
  s.underline = true;
  s.baselineOffset = 2.0;
  // Shortening in the middle keeps both the start of a path and its file name readable.
  s.truncate = ui::Truncate::Middle;
  return s;
}

ui::TextStyle titleStyle() { return ui::TextStyle::system(9, theme().getDetailViewTitleColor()); }

// The HFS-style form of a POSIX path; "-" when it cannot be made.
std::string PosixToCFM(const std::string& posix) {
  std::string hfs;
  if (posix.empty() || !MacPosixToHFS(posix, &hfs)) return "-";
  return hfs;
}

}  // namespace

RQDetailView::RQDetailView(QWidget* parent) : ui::View(parent, true) {
  m_imgExpanded = QuevaneImage("expanded_r.png");
  m_imgCollapsed = QuevaneImage("collapsed.png");
}

void RQDetailView::setRQItemNode(const RQItemNode* node) {
  // The old regions' actions belong to the previous item and its module numbers, so they go at
  // once and not only at the next paint.
  clearHitRegions();
  m_model.setRQItemNode(node);
  updateFrameAndRedisplay();
  if (statusTextListener) statusTextListener();
}

void RQDetailView::updateFrameAndRedisplay() {
  // The height comes from the model and not from what paint drew. The row counts and spacings in
  // the draw methods must therefore agree with updateHeight; a row added only there would be cut
  // off at the bottom.
  const float h = m_model.updateHeight();
  resize(width(), static_cast<int>(std::lround(h)));
  setNeedsDisplay();
}

// Returns where the next section starts: the bar is 20 points tall and one point is left free
// below it, so a bar at 0 gives 21. The triangle is centred on the bar, a 10 point picture at y +
// 5.
double RQDetailView::drawExpansionBar(ui::Canvas& c, const std::string& title, double y, double w, bool open) {
  const UISettings& t = theme();
  c.fillRect(ui::Rect{0, y, w, 20}, t.getDetailViewTitleBackgroundColor());
  const QImage& img = open ? m_imgExpanded : m_imgCollapsed;
  if (!img.isNull()) c.drawImage(img, ui::Point{double(t.getTriangleHorizOffset()), y + 10 - img.height() / 2.0});
  c.drawText(ui::Rect{3.0 * t.getTriangleHorizOffset(), y + 3, w, 20}, title, titleStyle());
  return y + 21;
}

double RQDetailView::drawRenderSettings(ui::Canvas& c, double y, double w) {
  // Each third of the width is a cell split in half, labels left and values right. With cw = 100
  // the splits fall at 50, 155 and 260, and the values start 5 points after them.
  const double cw = w / 3 - RQDetailModel::kCellSpacing, hw = cw / 2;
  const auto& fields = RQDetailModel::renderSettingsFields();
  const RQItemNode* node = m_model.item();
  for (int k = 0; k < 3; ++k) {
    double row = y + 5;
    // Fields fill the grid row by row although they are drawn column by column: field 4 lands in
    // column 1, row 1. The order of the field list thus fixes the layout.
    for (size_t i = static_cast<size_t>(k); i < fields.size(); i += 3, row += RQDetailModel::kRowPitch) {
      const double split = k * (cw + 5) + hw;
      c.drawText(ui::Rect{0, row, split, 11}, fields[i].label, labelStyle());
      const std::string* v = node->getStringFromRQItemDataUsingCStringAsKey(fields[i].key);
      c.drawText(ui::Rect{split + 5, row, hw, 11}, v ? *v : "-", valueStyle());
    }
  }
  // Six rows are reserved whatever the length of the field list, so more than 18 fields would run
  // into the next section.
  return y + 5 + 6 * RQDetailModel::kRowPitch;
}

double RQDetailView::drawOutputModule(ui::Canvas& c, double y, double w, long module) {
  c.fillRect(ui::Rect{0, y, w, 66}, theme().getDetailViewBackgroundColor());
  // With w = 315, hw is 50: labels end at 45 and values span 55..295, which leaves 20 points free
  // on the right.
  const double hw = (w / 3 - 5) / 2;
  double row = y + 5;
  const RQItemNode* node = m_model.item();
  for (const RQDetailModel::Field& f : RQDetailModel::outputModuleFields()) {
    c.drawText(ui::Rect{0, row, hw - 5, 11}, f.label, labelStyle());
    const ui::Rect value{hw + 5, row, w - 25 - hw, 16};
    const std::string* v = node->getAttributeFromOutputModule(module, f.key);
    if (!v) {
      c.drawText(value, "-", valueStyle());
    } else if (std::string(f.key) == "OutputToPath") {
      c.drawText(value, *v, linkStyle());
      // The click comes after this paint, so the action keeps its own copy of the path and does
      // not rely on v.
      const std::string path = *v;
      addHitRegion(ui::HitRegion{value, true, [this, path] { revealOutputModule(path); }});
    } else {
      c.drawText(value, *v, valueStyle());
    }
    row += RQDetailModel::kRowPitch;
  }
  return row + RQDetailModel::kYOffset + 1;
}

double RQDetailView::drawExternalRenderSettings(ui::Canvas& c, double y, double w) {
  const double hw = (w / 3 - 5) / 2;
  double row = y + 5;
  const RQItemNode* node = m_model.item();
  for (const RQDetailModel::Field& f : RQDetailModel::externalFields()) {
    c.drawText(ui::Rect{0, row, hw, 13}, f.label, labelStyle());
    const ui::Rect value{hw + 5, row, w, 13};
    const std::string key = f.key;
    const std::string* v = node->getStringFromRQItemDataUsingCStringAsKey(f.key);
    // The frame fields are handled before the test for a missing value: frameText gets the pointer
    // even when it is null and supplies the text for that case too.
    if (key == "StartFrameVal" || key == "EndFrameVal") {
      c.drawText(value, RQDetailModel::frameText(v), valueStyle());
    } else if (!v) {
      c.drawText(value, "-", valueStyle());
    } else if (key == "OutputER" || key == "OriginalProjectPath") {
      // These values are POSIX paths, while revealOutputModule takes the HFS form, so the
      // converted text is both shown and passed on.
      const std::string hfs = PosixToCFM(*v);
      c.drawText(value, hfs, linkStyle());
      addHitRegion(ui::HitRegion{value, true, [this, hfs] { revealOutputModule(hfs); }});
    } else {
      c.drawText(value, *v, valueStyle());
    }
    row += RQDetailModel::kRowPitch;
  }
  // The item's own parameters follow in the same two columns; their number varies, so the returned
  // y does too.
  for (const auto& [label, value] : m_model.externalParameters()) {
    c.drawText(ui::Rect{0, row, hw, 13}, label, labelStyle());
    c.drawText(ui::Rect{hw + 5, row, w, 13}, value, valueStyle());
    row += RQDetailModel::kRowPitch;
  }
  return row;
}

void RQDetailView::paint(ui::Canvas& c) {
  // Regions are collected anew by each paint, because opening or closing one section shifts all
  // those below it.
  clearHitRegions();
  const double w = width();
  c.fillRect(bounds(), theme().getDetailViewBackgroundColor());
  const RQItemNode* node = m_model.item();
  // The draw methods below use the item without testing it, so this return protects them.
  if (!node) return;
  double y = 0;
  // The action only flips the model's flag; clickAt does the resizing and the redraw. With
  // everything closed the bars lie at 0, 21, 42 and so on.
  addHitRegion(ui::HitRegion{ui::Rect{0, y, w, 20}, false, [this] { m_model.toggleRenderSettings(); }});
  y = drawExpansionBar(c, "Render Settings", y, w, m_model.showRenderSettings());
  if (m_model.showRenderSettings())
    y = (node->isExternalRender() ? drawExternalRenderSettings(c, y, w) : drawRenderSettings(c, y, w)) + 20;
  // An external render has no output module sections.
  if (node->isExternalRender()) return;
  for (long i = 0; i < node->getNumberOfOutputModules(); ++i) {
    const std::string* name = node->getNameForOutputModule(i);
    const bool open = m_model.outputModuleOpen(i);
    addHitRegion(ui::HitRegion{ui::Rect{0, y, w, 20}, false, [this, i] { m_model.toggleOutputModule(i); }});
    y = drawExpansionBar(c, "Output module: " + (name ? *name : std::string("(null)")), y, w, open);
    if (open) y = drawOutputModule(c, y, w, i);
  }
}

// A click outside the regions does nothing. After a hit the frame is updated before the listener
// runs, so the listener already sees the new height.
void RQDetailView::clickAt(ui::Point p) {
  const ui::HitRegion* region = regionAt(p);
  if (!region) return;
  const std::function<void()> act = region->action;  // the regions are rebuilt by the redraw
  act();
  updateFrameAndRedisplay();
  if (action) action();
}

void RQDetailView::mouseDown(ui::Point p, int) {
  setFocus();
  setTracksMouseMoves(true);
  clickAt(p);
}

void RQDetailView::revealOutputModule(const std::string& hfsPath) {
  if (hfsPath.empty()) return;
  std::string path = hfsPath.substr(0, 1024);
  // For a sequence, the path left by stripOffSequenceFilename is the one converted, looked up and
  // revealed, not the full path given.
  if (HistoryView::isSequence(path.c_str())) {
    char stripped[1024] = {0};
    HistoryView::stripOffSequenceFilename(path.c_str(), stripped, sizeof stripped);
    path = stripped;
  }
  const std::string posix = HistoryView::CFMToPosix(path.c_str());
  struct stat st;
  // The disk is checked at the time of the click, so output moved or deleted since the last paint
  // is noticed. The item's source type then picks the explanation; a type outside the three listed
  // leaves the message null and nothing is shown.
  if (posix.empty() || stat(posix.c_str(), &st) != 0) {
    const int type = m_model.item() ? m_model.item()->getSourceType() : -1;
    const char* message = type == RQItemNode::kSourceNotSet
                              ? "The item is active, so it's possible that this module hasn't rendered yet."
                          : type == RQItemNode::kSourceQueue ? "This composition is queued and has not been rendered yet."
                          : type == RQItemNode::kSourceHistory
                              ? "It's possible that you have moved or deleted the rendered output for this composition."
                              : nullptr;
    if (message && alert) alert("Could not find rendered output for the selected module.", message);
    return;
  }
  if (reveal) reveal(posix);
}

// --- dock picture ---------------------------------------------------------------

QImage QuevaneRenderProgressBarToImage(int width, int height, float minimum, float maximum, float value) {
  ui::ImageCanvas image(width, height);
  ui::Canvas& c = image.canvas();
  const double w = width, h = height;
  c.strokeRect(ui::Rect{0, 0, w, h}, rgb255(40, 40, 40));
  c.save();
  c.setAntialias(false);
  // The same mirroring as in ProgressBarView::paint. At a height of 25 the fill lands on 1..24 and
  // the gloss takes the top 0.2 * 23 = 4.6 points.
  c.translate(0, h + 1);
  c.scale(1, -1);
  c.fillRect(ui::Rect{1, 2, w - 2, h - 2}, rgb255(101, 101, 101));
  QuartzUtils::gradientFillRectangle(c, ui::Rect{1, 2, w - 2, 0.2 * (h - 2)}, rgb255(150, 150, 150),
                                     rgb255(101, 101, 101), 0);
  // The orders differ: this function takes minimum, maximum, value, while fraction and
  // QuevaneDockProgressPicture take the value first. As all are floats, the compiler does not
  // notice a mix-up.
  const double f = DockProgressGeometry::fraction(value, minimum, maximum);
  const ui::Rgba filled = rgb255(196, 0, 2);
  c.fillRect(ui::Rect{1, 2, (w - 2) * f, h - 2}, filled);
  QuartzUtils::gradientFillRectangle(c, ui::Rect{1, 2, (w - 2) * f, 0.2 * (h - 2)}, rgb255(255, 100, 100), filled,
                                     0);
  c.restore();
  return image.finish();
}

// The result has the size of the normal icon, with the bar along the bottom and the scaled icon
// above it. With a 128 point icon scaled to 96, the small one sits at x = 16 and spans y 30..126;
// a scaled icon taller than the normal height less 30 would be cut off.
QImage QuevaneDockProgressPicture(const QImage& normal, const QImage& scaled, float value, float minimum,
                                  float maximum, int queuedItems) {
  const ui::Size n{double(normal.width()), double(normal.height())};
  const ui::Size s{double(scaled.width()), double(scaled.height())};
  const double barHeight = 25;
  const QImage badge = ui::badgeImage(queuedItems, ui::BadgeSize::Medium);
  ui::ImageCanvas picture(static_cast<int>(n.width), static_cast<int>(n.height));
  const QImage bar = QuevaneRenderProgressBarToImage(static_cast<int>(n.width), static_cast<int>(barHeight), minimum,
                                                     maximum, value);
  const ui::Point badgeAt =
      DockProgressGeometry::badgeOrigin(n, s, ui::Size{double(badge.width()), double(badge.height())});
  ui::Canvas& c = picture.canvas();
  c.copyToPoint(bar, ui::Point{0, 0});
  c.copyToPoint(scaled, ui::Point{n.width / 2 - s.width / 2, barHeight + 5});
  // Drawn after the icon so that it lies on top; with nothing queued the badge is left out.
  if (queuedItems > 0) c.compositeToPoint(badge, badgeAt);
  ui::TextStyle style = ui::TextStyle::system(10, ui::Rgba{1, 1, 1, 1});
  style.align = ui::Align::Center;
  style.kerning = 0.25;
  // The rectangle (0, bar height / 2 - 5, width, 10), y up: its top edge
  // is at bar height / 2 + 5.
  c.drawText(ui::Rect{0, barHeight / 2 - 5, n.width, 10}, DockProgressGeometry::text(value, maximum), style);
  return picture.finish();
}
