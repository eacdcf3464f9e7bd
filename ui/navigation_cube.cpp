/*
 * Draws a small bevelled cube that mirrors the camera's angles and lets the user turn the camera
 * by dragging or clicking. polyhedron_faces builds the named faces, projected_faces turns them by
 * the camera angles, drops hidden ones and sorts the rest far to near, and paintEvent draws them
 * and stores their polygons nearest first. Hover and click look up names in those stored polygons,
 * so they work on the state of the last paint. The clicked name picks a camera view in apply_view,
 * which makes the names the link between geometry, labels and view table.
 */
#include "ui/navigation_cube.h"

#include <QCursor>
#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gui_base/qt_support.h"

namespace murvane::ui {

namespace {

using Point3D = NavigationCubeOverlay::Point3D;

// The alpha values make the fills translucent, so a face lets what was drawn under it show
// through.
const QColor MAIN_FILL(42, 42, 48, 142);
const QColor BEVEL_FILL(63, 63, 70, 160);
const QColor CORNER_FILL(78, 78, 86, 172);
const QColor OUTLINE_COLOUR(22, 22, 27, 225);
constexpr double OUTLINE_WIDTH = 1.55;
const QColor HOVER_OUTLINE_COLOUR(210, 210, 216, 235);
constexpr double HOVER_OUTLINE_WIDTH = 1.8;
const QColor HOVER_FILL(255, 255, 255, 25);
const QColor LABEL_COLOUR(188, 188, 194, 235);

// Axis 0 is X, 1 is Y and 2 is Z, and other values are out of range; axis 1 with a negative sign
// gives "front".
const char* side_name(int axis, double sign) {
    static const char* const positive[] = {"right", "back", "top"};
    static const char* const negative[] = {"left", "front", "bottom"};
    return sign > 0 ? positive[axis] : negative[axis];
}

double length(const QPointF& a, const QPointF& b) { return std::hypot(b.x() - a.x(), b.y() - a.y()); }

// Steps from src towards dst, at most 28 % of the way. Points that all but coincide return src,
// which avoids a division by zero.
QPointF towards(const QPointF& src, const QPointF& dst, double distance) {
    const double total = length(src, dst);
    if (total <= 1e-6) return src;
    const double ratio = std::min(distance / total, 0.28);
    return src + (dst - src) * ratio;
}

// Angles are in degrees. The names must match those polyhedron_faces joins, in the order
// top/bottom, front/back, left/right; apply_view does nothing for a bevel or corner it can't find
// here.
struct EdgeView {
    const char* name;
    double rot_x, rot_z;
};

// Bevels tilt by 45° steps, corners by 54° (close to, not exactly, the diagonal).
constexpr EdgeView EDGE_VIEWS[] = {
    {"top-front", -45.0, 0.0},          {"top-back", -45.0, 180.0},          {"top-left", -45.0, 90.0},
    {"top-right", -45.0, -90.0},        {"front-left", -90.0, 45.0},         {"front-right", -90.0, -45.0},
    {"back-left", -90.0, 135.0},        {"back-right", -90.0, -135.0},       {"bottom-front", -135.0, 0.0},
    {"bottom-back", -135.0, 180.0},     {"bottom-left", -135.0, 90.0},       {"bottom-right", -135.0, -90.0},
    {"top-front-left", -54.0, 45.0},    {"top-front-right", -54.0, -45.0},   {"top-back-left", -54.0, 135.0},
    {"top-back-right", -54.0, -135.0},  {"bottom-front-left", -126.0, 45.0}, {"bottom-front-right", -126.0, -45.0},
    {"bottom-back-left", -126.0, 135.0}, {"bottom-back-right", -126.0, -135.0},
};

struct Label {
    const char* face;
    const char* ru;
    const char* en;
};

constexpr Label LABELS[] = {
    {"top", "Сверху", "Top"},     {"front", "Спереди", "Front"}, {"back", "Сзади", "Back"},
    {"left", "Слева", "Left"},    {"right", "Справа", "Right"},  {"bottom", "Снизу", "Bottom"},
};

}  // namespace

NavigationCubeOverlay::NavigationCubeOverlay(QWidget* parent, CameraOrientation& camera)
    : QWidget(parent), camera_(camera) {
    setObjectName(QStringLiteral("NavigationCubeOverlay"));
    setFixedSize(SIZE, SIZE);
    // Without tracking, move events arrive just while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setCursor(QCursor(Qt::OpenHandCursor));
    setAttribute(Qt::WA_TranslucentBackground);
    // A child added to a parent that is already visible stays hidden until shown; raise puts it
    // above its siblings.
    show();
    raise();
}

// ---------------------------------------------------------------- geometry

Point3D NavigationCubeOverlay::sub(const Point3D& a, const Point3D& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

Point3D NavigationCubeOverlay::cross(const Point3D& a, const Point3D& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double NavigationCubeOverlay::dot(const Point3D& a, const Point3D& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Point3D NavigationCubeOverlay::centroid(const std::vector<Point3D>& vertices) {
    Point3D sum;
    for (const Point3D& p : vertices) {
        sum.x += p.x;
        sum.y += p.y;
        sum.z += p.z;
    }
    // At least 1, so an empty list causes no division by zero.
    const double count = static_cast<double>(std::max<std::size_t>(1, vertices.size()));
    return {sum.x / count, sum.y / count, sum.z / count};
}

// Shoelace formula: the cross products of neighbouring corners sum to twice the signed area. The
// absolute value makes the winding irrelevant, so a 10 by 10 square gives 200 / 2 = 100 either
// way.
double NavigationCubeOverlay::polygon_area(const QPolygonF& poly) {
    const qsizetype n = poly.size();
    if (n < 3) return 0.0;
    double sum = 0.0;
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF& p = poly[i];
        const QPointF& q = poly[(i + 1) % n];
        sum += p.x() * q.y() - q.x() * p.y();
    }
    return std::abs(sum) * 0.5;
}

// Replaces each corner by a curve that leaves the incoming edge at starts[i], joins the outgoing
// edge at ends[i] and has the corner as its control point. Fewer than three points give an empty
// path.
QPainterPath NavigationCubeOverlay::rounded_polygon_path(const QPolygonF& poly, double radius) {
    QPainterPath path;
    const qsizetype n = poly.size();
    if (n < 3) return path;
    std::vector<QPointF> starts(static_cast<std::size_t>(n)), ends(static_cast<std::size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF& current = poly[i];
        const QPointF& previous = poly[(i + n - 1) % n];
        const QPointF& following = poly[(i + 1) % n];
        // At most 15 % of the shorter edge, so neighbouring arcs never meet.
        const double local_radius =
            std::min(radius, 0.15 * std::min(length(current, previous), length(current, following)));
        starts[static_cast<std::size_t>(i)] = towards(current, previous, local_radius);
        ends[static_cast<std::size_t>(i)] = towards(current, following, local_radius);
    }
    // Begins where the last corner's curve ends, so the first line runs along the edge from the
    // last corner to the first.
    path.moveTo(ends.back());
    for (qsizetype i = 0; i < n; ++i) {
        path.lineTo(starts[static_cast<std::size_t>(i)]);
        path.quadTo(poly[i], ends[static_cast<std::size_t>(i)]);
    }
    path.closeSubpath();
    return path;
}

// Orders the vertices so that their normal points outwards, which projected_faces needs to tell
// front from back. The solid surrounds the origin, so the centroid itself points outwards and a
// negative dot product calls for a reversal. For "top" the first two edges, (2t, 0, 0) and (0, 2t,
// 0), have the cross product (0, 0, 4t²), which agrees with the centroid (0, 0, 1), so the order
// stays.
NavigationCubeOverlay::CubeFace NavigationCubeOverlay::oriented_face(std::string name, std::vector<Point3D> vertices,
                                                                     std::string kind, bool label) {
    if (vertices.size() >= 3) {
        const Point3D& a = vertices[0];
        const Point3D& b = vertices[1];
        const Point3D& c = vertices[2];
        const Point3D normal = cross(sub(b, a), sub(c, b));
        if (dot(normal, centroid(vertices)) < 0) std::reverse(vertices.begin(), vertices.end());
    }
    return {std::move(name), std::move(vertices), std::move(kind), label};
}

// A cube from -1 to 1 with its edges and corners cut off: 6 main faces, 12 bevels and 8 corners
// make 26. Here t is the half-width of a main face, and neighbouring faces share vertices, so the
// surface closes without gaps.
std::vector<NavigationCubeOverlay::CubeFace> NavigationCubeOverlay::polyhedron_faces() {
    const double t = CHAMFER;
    std::vector<CubeFace> faces;
    faces.reserve(26);
    auto main_face = [&](const char* name, std::vector<Point3D> v) {
        faces.push_back(oriented_face(name, std::move(v), "main", true));
    };
    main_face("right", {{1, -t, -t}, {1, t, -t}, {1, t, t}, {1, -t, t}});
    main_face("left", {{-1, -t, -t}, {-1, -t, t}, {-1, t, t}, {-1, t, -t}});
    main_face("front", {{-t, -1, -t}, {t, -1, -t}, {t, -1, t}, {-t, -1, t}});
    main_face("back", {{-t, 1, -t}, {-t, 1, t}, {t, 1, t}, {t, 1, -t}});
    main_face("top", {{-t, -t, 1}, {t, -t, 1}, {t, t, 1}, {-t, t, 1}});
    main_face("bottom", {{-t, -t, -1}, {-t, t, -1}, {t, t, -1}, {t, -t, -1}});

    const double signs[] = {-1.0, 1.0};
    auto joined = [](std::initializer_list<const char*> parts) {
        std::string name;
        for (const char* part : parts) {
            if (!name.empty()) name += '-';
            name += part;
        }
        return name;
    };
    // The four upright bevels, between front or back and left or right; sx = 1 with sy = -1 gives
    // "front-right".
    for (double sx : signs)
        for (double sy : signs)
            faces.push_back(oriented_face(joined({side_name(1, sy), side_name(0, sx)}),
                                          {{sx, sy * t, -t}, {sx * t, sy, -t}, {sx * t, sy, t}, {sx, sy * t, t}},
                                          "bevel", false));
    // Bevels running along Y, between top or bottom and left or right.
    for (double sx : signs)
        for (double sz : signs)
            faces.push_back(oriented_face(joined({side_name(2, sz), side_name(0, sx)}),
                                          {{sx, -t, sz * t}, {sx, t, sz * t}, {sx * t, t, sz}, {sx * t, -t, sz}},
                                          "bevel", false));
    // Bevels running along X, between top or bottom and front or back.
    for (double sy : signs)
        for (double sz : signs)
            faces.push_back(oriented_face(joined({side_name(2, sz), side_name(1, sy)}),
                                          {{-t, sy, sz * t}, {t, sy, sz * t}, {t, sy * t, sz}, {-t, sy * t, sz}},
                                          "bevel", false));
    // Each corner is a triangle with one point on each of the three main faces that meet there.
    for (double sx : signs)
        for (double sy : signs)
            for (double sz : signs)
                faces.push_back(
                    oriented_face(joined({side_name(2, sz), side_name(1, sy), side_name(0, sx)}),
                                  {{sx, sy * t, sz * t}, {sx * t, sy, sz * t}, {sx * t, sy * t, sz}}, "corner", false));
    return faces;
}

// ---------------------------------------------------------------- projection and presets

NavigationCubeOverlay::Rotation NavigationCubeOverlay::rotation(double rot_x, double rot_z) {
    const double rx = rot_x * std::numbers::pi / 180.0;
    const double rz = rot_z * std::numbers::pi / 180.0;
    return {std::cos(rx), std::sin(rx), std::cos(rz), std::sin(rz)};
}

Point3D NavigationCubeOverlay::transform(const Point3D& p, const Rotation& r) {
    // Turn about Z first, then tilt about X, as the viewport's camera does.
    const double x1 = p.x * r.cz - p.y * r.sz;
    const double y1 = p.x * r.sz + p.y * r.cz;
    // With rot_x = -90 and rot_z = 0 the middle of the front face, (0, -1, 0), goes to (0, 0, 1),
    // towards the viewer, and the top's (0, 0, 1) goes to (0, 1, 0), up on the screen.
    const double y2 = y1 * r.cx - p.z * r.sx;
    const double z2 = y1 * r.sx + p.z * r.cx;
    return {x1, y2, z2};
}

// Gives the visible faces as flat widget polygons, without perspective. After the transform a
// larger z is nearer to the viewer.
std::vector<NavigationCubeOverlay::ProjectedCubeFace> NavigationCubeOverlay::projected_faces(double rot_x,
                                                                                             double rot_z) {
    const Rotation r = rotation(rot_x, rot_z);
    std::vector<ProjectedCubeFace> result;
    for (const CubeFace& face : polyhedron_faces()) {
        std::vector<Point3D> turned;
        turned.reserve(face.vertices.size());
        for (const Point3D& v : face.vertices) turned.push_back(transform(v, r));
        // The raw normal's z, not normalised: small faces get a proportionally smaller tolerance.
        const Point3D normal = cross(sub(turned[1], turned[0]), sub(turned[2], turned[1]));
        // A face turned away from the viewer has a normal with negative z; this test relies on the
        // outward order set by oriented_face.
        if (normal.z < NORMAL_THRESHOLD) continue;
        QPolygonF polygon;
        double depth = 0.0;
        for (const Point3D& p : turned) {
            // Widget y grows downwards, so the model's y is subtracted.
            polygon << QPointF(CENTRE + p.x * SCALE, CENTRE - p.y * SCALE);
            depth += p.z;
        }
        // Faces seen edge-on pass the normal test and collapse to a line here.
        const double area = polygon_area(polygon);
        if (area < MIN_AREA) continue;
        depth /= static_cast<double>(turned.size());
        const QColor color = face.kind == "main" ? MAIN_FILL : face.kind == "bevel" ? BEVEL_FILL : CORNER_FILL;
        result.push_back({depth, face.name, polygon, color, area, face.label, face.kind});
    }
    // Painting relies on this order, since later faces cover earlier ones. The sort is stable, so
    // faces of equal depth keep their build order and don't swap between paints.
    std::stable_sort(result.begin(), result.end(),
                     [](const ProjectedCubeFace& a, const ProjectedCubeFace& b) { return a.depth < b.depth; });
    return result;
}

// The first hit wins, so where polygons overlap the list must run nearest first, as paintEvent
// builds it. An empty list hits nothing.
std::optional<std::string> NavigationCubeOverlay::face_at(const FacePolygons& polygons, const QPointF& position) {
    for (const auto& [name, polygon] : polygons)
        if (polygon.containsPoint(position, Qt::OddEvenFill)) return name;
    return std::nullopt;
}

std::optional<std::pair<double, double>> NavigationCubeOverlay::edge_view(const std::string& name) {
    for (const EdgeView& view : EDGE_VIEWS)
        if (name == view.name) return std::make_pair(view.rot_x, view.rot_z);
    return std::nullopt;
}

bool NavigationCubeOverlay::is_main_face(const std::string& name) {
    return name == "top" || name == "right" || name == "left" || name == "back" || name == "bottom" ||
           name == "front";
}

// An empty language counts as Russian, and a code other than "ru" gives English. Bevels and
// corners have no label and return nothing.
std::optional<QString> NavigationCubeOverlay::label_text(const std::string& language, const std::string& name) {
    const bool russian = language.empty() || language == "ru";
    for (const Label& label : LABELS)
        if (name == label.face) return QString::fromUtf8(russian ? label.ru : label.en);
    return std::nullopt;
}

NavigationCubeOverlay::Rotation NavigationCubeOverlay::rotation() const {
    const auto [rot_x, rot_z] = camera_.camera_angles();
    return rotation(rot_x, rot_z);
}

// The angles are read from the camera at each call, so a repaint is enough to follow it.
std::vector<NavigationCubeOverlay::ProjectedCubeFace> NavigationCubeOverlay::projected_faces() const {
    const auto [rot_x, rot_z] = camera_.camera_angles();
    return projected_faces(rot_x, rot_z);
}

std::optional<std::string> NavigationCubeOverlay::face_at(const QPointF& position) const {
    return face_at(face_polygons, position);
}

// Main faces go to the camera's own standard views; bevels and corners take their angles from
// EDGE_VIEWS, so "top-front" gives -45 and 0. An unknown name changes nothing.
void NavigationCubeOverlay::apply_view(const std::string& name) {
    if (is_main_face(name)) {
        camera_.set_standard_view(name);
        return;
    }
    const std::optional<std::pair<double, double>> view = edge_view(name);
    if (!view) return;
    camera_.set_camera_angles(view->first, view->second);
    camera_.take_view_focus();
    camera_.repaint_view();
    update();
}

// ---------------------------------------------------------------- painting

void NavigationCubeOverlay::draw_face_label(QPainter& painter, const std::string& name, const QPolygonF& polygon,
                                            const QString& text, double area) {
    if (area < LABEL_MIN_AREA) return;
    const QRectF rect = polygon.boundingRect();
    const QPointF centre = rect.center();
    painter.save();
    // Clips the text to the rounded face so it can't spill onto neighbours; save and restore keep
    // the clip and rotation from reaching the next face.
    painter.setClipPath(rounded_polygon_path(polygon));
    painter.setPen(LABEL_COLOUR);
    painter.setFont(QFont(QStringLiteral("Segoe UI"), 8));
    // A side face seen nearly edge-on is tall and narrow: its label runs along it.
    if ((name == "left" || name == "right") && rect.width() < 42.0 && rect.height() > 44.0) {
        painter.translate(centre);
        // Text on the left face runs upwards and on the right face downwards. The origin was moved
        // to the centre, so the rectangle is laid around (0, 0).
        painter.rotate(name == "left" ? -90.0 : 90.0);
        painter.drawText(QRectF(-34.0, -9.0, 68.0, 18.0), Qt::AlignCenter, text);
    } else {
        painter.drawText(QRectF(centre.x() - 34.0, centre.y() - 10.0, 68.0, 20.0), Qt::AlignCenter, text);
    }
    painter.restore();
}

void NavigationCubeOverlay::paintEvent(QPaintEvent*) {
    qt_support::run_guarded("NavigationCubeOverlay.paintEvent", [this] {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const std::vector<ProjectedCubeFace> projected = projected_faces();
        const QPen outline(OUTLINE_COLOUR, OUTLINE_WIDTH);
        const QPen hover_outline(HOVER_OUTLINE_COLOUR, HOVER_OUTLINE_WIDTH);
        for (const ProjectedCubeFace& face : projected) {
            const QPainterPath path = rounded_polygon_path(face.polygon);
            painter.setPen(outline);
            painter.setBrush(face.color);
            painter.drawPath(path);
            // The highlight is laid over the face's normal fill but under its label, so the text
            // stays on top.
            if (hover_face && face.name == *hover_face) {
                painter.setPen(hover_outline);
                painter.setBrush(HOVER_FILL);
                painter.drawPath(path);
            }
            if (face.show_label) {
                if (const std::optional<QString> text = label_text(camera_.view_language(), face.name))
                    draw_face_label(painter, face.name, face.polygon, *text, face.area);
            }
        }
        // The hit test sees exactly what was painted, nearest first.
        std::vector<const ProjectedCubeFace*> nearest_first;
        // These pointers refer into projected, which must not change while they are in use.
        for (const ProjectedCubeFace& face : projected) nearest_first.push_back(&face);
        std::stable_sort(nearest_first.begin(), nearest_first.end(),
                         [](const ProjectedCubeFace* a, const ProjectedCubeFace* b) { return a->depth > b->depth; });
        // The stored polygons keep their sharp corners, as rounding applies just to the painted
        // path.
        face_polygons.clear();
        for (const ProjectedCubeFace* face : nearest_first) face_polygons.emplace_back(face->name, face->polygon);
        painter.end();
    });
}

// ---------------------------------------------------------------- mouse

void NavigationCubeOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press may become a drag or a click, and mouseReleaseEvent decides which. press_pos stays
    // fixed for that test, while last_pos follows the pointer.
    dragging = true;
    press_pos = event->position();
    last_pos = event->position();
    setCursor(QCursor(Qt::ClosedHandCursor));
    event->accept();
}

void NavigationCubeOverlay::mouseMoveEvent(QMouseEvent* event) {
    const QPointF position = event->position();
    if (dragging && last_pos) {
        const double dx = position.x() - last_pos->x();
        const double dy = position.y() - last_pos->y();
        const auto [rot_x, rot_z] = camera_.camera_angles();
        // Vertical movement changes rot_x and horizontal movement rot_z. Each step counts from the
        // previous event, so last_pos must be advanced afterwards or earlier movement would be
        // added again.
        camera_.set_camera_angles(rot_x + dy * ORBIT_DEG_PER_PX, rot_z + dx * ORBIT_DEG_PER_PX);
        last_pos = position;
        camera_.repaint_view();
        update();
        event->accept();
        return;
    }
    const std::optional<std::string> hovered = face_at(position);
    // Repaints just when the face under the pointer changes, not on every move.
    if (hovered != hover_face) {
        hover_face = hovered;
        setCursor(QCursor(hovered ? Qt::PointingHandCursor : Qt::OpenHandCursor));
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void NavigationCubeOverlay::leaveEvent(QEvent* event) {
    // Skipped during a drag, so the closed-hand cursor stays until the button is released.
    if (!dragging && hover_face) {
        hover_face.reset();
        setCursor(QCursor(Qt::OpenHandCursor));
        update();
    }
    QWidget::leaveEvent(event);
}

void NavigationCubeOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The distance test below adds the two offsets, so 2 pixels across and 3 down count as 5.
    const QPointF position = event->position();
    // Only the end points count: a drag that comes back near its start is a click.
    const bool moved = press_pos && (position - *press_pos).manhattanLength() > CLICK_DISTANCE;
    dragging = false;
    setCursor(QCursor(Qt::OpenHandCursor));
    if (!moved) {
        // A click beside the cube finds no face and leaves the view as it is.
        if (const std::optional<std::string> selected = face_at(position))
            qt_support::run_guarded("NavigationCubeOverlay.apply_view", [&] { apply_view(*selected); });
    }
    press_pos.reset();
    last_pos.reset();
    event->accept();
}

}  // namespace murvane::ui
