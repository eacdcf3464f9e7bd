// The navigation cube: its polyhedron and outlines, the projection with the camera, the view
// presets, the overlay's mouse handling, and pictures of the overlay alone and in the viewport.
#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "gui_test_support.h"
#include "app/main.h"
#include "scene/scene_3d.h"
#include "scene/scene_gl.h"
#include "ui/navigation_cube.h"

namespace murvane::ui {
namespace {

namespace fs = std::filesystem;
using Cube = NavigationCubeOverlay;
using P = Cube::Point3D;
// Half the width of a main face on a cube that reaches from -1 to 1. Bevels and corners fill the
// strip between 0.64 and 1, so each vertex has one coordinate at ±1 and two at ±t.
constexpr double t = 0.64;

std::vector<std::string> names_of(const std::vector<Cube::ProjectedCubeFace>& faces) {
    std::vector<std::string> names;
    for (const auto& f : faces) names.push_back(f.name);
    return names;
}

TEST(NavigationCubeGeometry, PolyhedronFacesInOrderAndWoundOutwards) {
    // as_built gives the vertices in the order the face is put together; reversed says that this
    // order winds inwards and has to come out backwards.
    struct Row {
        const char* name;
        const char* kind;
        std::vector<P> as_built;
        bool reversed;
    };
    // Rows stand in the order of polyhedron_faces, since they are compared index by index: 6 main
    // faces, 12 bevels, 8 corners. Take back-left: its first two edges (0.36, 0.36, 0) and (0, 0,
    // 1.28) have the cross product (0.46, -0.46, 0), against a centroid of (-0.82, 0.82, 0). The
    // dot product is about -0.76, so the face winds inwards and is marked reversed.
    const std::vector<Row> table = {
        {"right", "main", {{1, -t, -t}, {1, t, -t}, {1, t, t}, {1, -t, t}}, false},
        {"left", "main", {{-1, -t, -t}, {-1, -t, t}, {-1, t, t}, {-1, t, -t}}, false},
        {"front", "main", {{-t, -1, -t}, {t, -1, -t}, {t, -1, t}, {-t, -1, t}}, false},
        {"back", "main", {{-t, 1, -t}, {-t, 1, t}, {t, 1, t}, {t, 1, -t}}, false},
        {"top", "main", {{-t, -t, 1}, {t, -t, 1}, {t, t, 1}, {-t, t, 1}}, false},
        {"bottom", "main", {{-t, -t, -1}, {-t, t, -1}, {t, t, -1}, {t, -t, -1}}, false},
        {"front-left", "bevel", {{-1, -t, -t}, {-t, -1, -t}, {-t, -1, t}, {-1, -t, t}}, false},
        {"back-left", "bevel", {{-1, t, -t}, {-t, 1, -t}, {-t, 1, t}, {-1, t, t}}, true},
        {"front-right", "bevel", {{1, -t, -t}, {t, -1, -t}, {t, -1, t}, {1, -t, t}}, true},
        {"back-right", "bevel", {{1, t, -t}, {t, 1, -t}, {t, 1, t}, {1, t, t}}, false},
        {"bottom-left", "bevel", {{-1, -t, -t}, {-1, t, -t}, {-t, t, -1}, {-t, -t, -1}}, false},
        {"top-left", "bevel", {{-1, -t, t}, {-1, t, t}, {-t, t, 1}, {-t, -t, 1}}, true},
        {"bottom-right", "bevel", {{1, -t, -t}, {1, t, -t}, {t, t, -1}, {t, -t, -1}}, true},
        {"top-right", "bevel", {{1, -t, t}, {1, t, t}, {t, t, 1}, {t, -t, 1}}, false},
        {"bottom-front", "bevel", {{-t, -1, -t}, {t, -1, -t}, {t, -t, -1}, {-t, -t, -1}}, true},
        {"top-front", "bevel", {{-t, -1, t}, {t, -1, t}, {t, -t, 1}, {-t, -t, 1}}, false},
        {"bottom-back", "bevel", {{-t, 1, -t}, {t, 1, -t}, {t, t, -1}, {-t, t, -1}}, false},
        {"top-back", "bevel", {{-t, 1, t}, {t, 1, t}, {t, t, 1}, {-t, t, 1}}, true},
        {"bottom-front-left", "corner", {{-1, -t, -t}, {-t, -1, -t}, {-t, -t, -1}}, true},
        {"top-front-left", "corner", {{-1, -t, t}, {-t, -1, t}, {-t, -t, 1}}, false},
        {"bottom-back-left", "corner", {{-1, t, -t}, {-t, 1, -t}, {-t, t, -1}}, false},
        {"top-back-left", "corner", {{-1, t, t}, {-t, 1, t}, {-t, t, 1}}, true},
        {"bottom-front-right", "corner", {{1, -t, -t}, {t, -1, -t}, {t, -t, -1}}, false},
        {"top-front-right", "corner", {{1, -t, t}, {t, -1, t}, {t, -t, 1}}, true},
        {"bottom-back-right", "corner", {{1, t, -t}, {t, 1, -t}, {t, t, -1}}, true},
        {"top-back-right", "corner", {{1, t, t}, {t, 1, t}, {t, t, 1}}, false},
    };
    const std::vector<Cube::CubeFace> faces = Cube::polyhedron_faces();
    ASSERT_EQ(faces.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Row& row = table[i];
        std::vector<P> expected = row.as_built;
        if (row.reversed) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(faces[i].name, row.name) << i;
        EXPECT_EQ(faces[i].kind, row.kind) << row.name;
        EXPECT_EQ(faces[i].label, std::string(row.kind) == "main") << row.name;
        EXPECT_EQ(faces[i].vertices, expected) << row.name;
        // The solid is convex around the origin, so an outward normal and the centroid point the
        // same way. For the right face the product is (1.28 × 1.28, 0, 0) against (1, 0, 0), about
        // 1.64.
        const P normal = Cube::cross(Cube::sub(faces[i].vertices[1], faces[i].vertices[0]),
                                     Cube::sub(faces[i].vertices[2], faces[i].vertices[1]));
        EXPECT_GT(Cube::dot(normal, Cube::centroid(faces[i].vertices)), 0.0) << row.name;
    }

    // A closed surface: every directed edge once, and its reverse once.
    using Key = std::tuple<double, double, double, double, double, double>;
    std::map<Key, int> directed;
    for (const auto& face : faces)
        for (std::size_t k = 0; k < face.vertices.size(); ++k) {
            const P& a = face.vertices[k];
            const P& b = face.vertices[(k + 1) % face.vertices.size()];
            ++directed[{a.x, a.y, a.z, b.x, b.y, b.z}];
        }
    // 6 × 4 + 12 × 4 + 8 × 3 = 96 directed edges, which is 48 edges with two faces at each.
    EXPECT_EQ(directed.size(), 96u);
    for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1);
        const auto& [ax, ay, az, bx, by, bz] = edge;
        EXPECT_EQ(directed.count({bx, by, bz, ax, ay, az}), 1u);
    }
}

TEST(NavigationCubeGeometry, OrientationLeavesDegenerateAndShortFacesAlone) {
    // The first three points lie on a line, so the normal from the first two edges is zero, even
    // though the fourth point is off the line. With no sign to go by, the order stays.
    const std::vector<P> collinear{{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, -1, 0}};
    EXPECT_EQ(Cube::oriented_face("x", collinear, "bevel", false).vertices, collinear);
    const std::vector<P> two{{1, 0, 0}, {0, 1, 0}};
    EXPECT_EQ(Cube::oriented_face("x", two, "bevel", false).vertices, two);
    const P origin = Cube::centroid({});
    EXPECT_EQ(origin, (P{0, 0, 0}));
}

// The area carries no sign: the same square listed both ways round gives 100, and the 4 by 3 right
// triangle gives 6. Two points, points on a line and an empty polygon give 0.
TEST(NavigationCubeGeometry, PolygonArea) {
    struct Case {
        QPolygonF poly;
        double area;
    };
    const Case cases[] = {
        {QPolygonF({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), 100.0},
        {QPolygonF({{0, 10}, {10, 10}, {10, 0}, {0, 0}}), 100.0},
        {QPolygonF({{0, 0}, {4, 0}, {0, 3}}), 6.0},
        {QPolygonF({{0, 0}, {10, 0}}), 0.0},
        {QPolygonF({{0, 0}, {5, 5}, {10, 10}}), 0.0},
        {QPolygonF(), 0.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(Cube::polygon_area(c.poly), c.area) << c.poly.size();
}

TEST(NavigationCubeGeometry, RoundedPathOfSquare) {
    const QPainterPath path = Cube::rounded_polygon_path(QPolygonF({{0, 0}, {100, 0}, {100, 100}, {0, 100}}));
    // A move, then per corner a line and one quadratic arc (stored as a cubic of three elements).
    ASSERT_EQ(path.elementCount(), 1 + 4 * 4);
    auto at = [&](int i) { return QPointF(path.elementAt(i)); };
    EXPECT_EQ(path.elementAt(0).type, QPainterPath::MoveToElement);
    // The path starts where the arc at the last corner ends, 2.5 past (0, 100) on the way to (0,
    // 0), so that the final arc closes the outline.
    EXPECT_EQ(at(0), QPointF(0, 97.5));
    const QPointF corners[] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    const QPointF starts[] = {{0, 2.5}, {97.5, 0}, {100, 97.5}, {2.5, 100}};
    const QPointF ends[] = {{2.5, 0}, {100, 2.5}, {97.5, 100}, {0, 97.5}};
    for (int k = 0; k < 4; ++k) {
        // Element 0 is the move; corner k then owns elements 1 + 4k to 4 + 4k, the line first and
        // the three points of the curve after it.
        const int base = 1 + 4 * k;
        EXPECT_EQ(path.elementAt(base).type, QPainterPath::LineToElement);
        EXPECT_EQ(at(base), starts[k]) << k;
        EXPECT_EQ(path.elementAt(base + 1).type, QPainterPath::CurveToElement);
        // The cubic form of a quadratic arc with the corner as its control point.
        const QPointF c1 = starts[k] + (corners[k] - starts[k]) * (2.0 / 3.0);
        // For corner (0, 0), with the arc from (0, 2.5) to (2.5, 0), the two control points are
        // (0, 0.833) and (0.833, 0).
        const QPointF c2 = ends[k] + (corners[k] - ends[k]) * (2.0 / 3.0);
        EXPECT_NEAR(at(base + 1).x(), c1.x(), 1e-9) << k;
        EXPECT_NEAR(at(base + 1).y(), c1.y(), 1e-9) << k;
        EXPECT_NEAR(at(base + 2).x(), c2.x(), 1e-9) << k;
        EXPECT_NEAR(at(base + 2).y(), c2.y(), 1e-9) << k;
        EXPECT_EQ(at(base + 3), ends[k]) << k;
    }

    // The local radius: the default 2.5 capped at 15 % of the shorter edge.
    struct Case {
        QPolygonF poly;
        QPointF first;
    };
    // The starting point shows the radius at the last corner. A shorter side of 10 allows 1.5, so
    // the path begins at 10 - 1.5 = 8.5; the strip 4 high allows 0.6 and begins at 3.4. In the
    // third polygon the doubled point (10, 0) does not disturb the radius at (0, 10).
    const Case cases[] = {
        {QPolygonF({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), {0, 8.5}},
        {QPolygonF({{0, 0}, {80, 0}, {80, 4}, {0, 4}}), {0, 3.4}},
        {QPolygonF({{0, 0}, {10, 0}, {10, 0}, {0, 10}}), {0, 8.5}},
    };
    for (const Case& c : cases) {
        const QPainterPath p = Cube::rounded_polygon_path(c.poly);
        EXPECT_NEAR(p.elementAt(0).x, c.first.x(), 1e-12);
        EXPECT_NEAR(p.elementAt(0).y, c.first.y(), 1e-12);
    }
    // Coincident neighbours keep a sharp corner: the line ends on the corner itself.
    const QPainterPath sharp = Cube::rounded_polygon_path(QPolygonF({{0, 0}, {10, 0}, {10, 0}, {0, 10}}));
    bool reaches_corner = false;
    for (int i = 0; i < sharp.elementCount(); ++i) reaches_corner |= QPointF(sharp.elementAt(i)) == QPointF(10, 0);
    EXPECT_TRUE(reaches_corner);

    EXPECT_TRUE(Cube::rounded_polygon_path(QPolygonF({{0, 0}, {10, 0}})).isEmpty());
    EXPECT_TRUE(Cube::rounded_polygon_path(QPolygonF()).isEmpty());
}

// projected_faces takes rot_x and rot_z and returns the visible faces sorted by depth, the nearest
// last. Looking straight down leaves nine: the top, four bevels and four corners.
TEST(NavigationCubeProjection, VisibleFacesOfTopFrontAndStartViews) {
    const auto top = Cube::projected_faces(0.0, 0.0);
    ASSERT_EQ(top.size(), 9u);
    const std::set<std::string> top_corners{"top-front-left", "top-back-left", "top-front-right", "top-back-right"};
    const std::set<std::string> top_bevels{"top-left", "top-right", "top-front", "top-back"};
    const auto names = names_of(top);
    // Depth is that of the centroid: 0.76 for the corners, 0.82 for the bevels and 1 for the top.
    // Faces of one kind tie here, so each group is compared as a set.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 4), top_corners);
    EXPECT_EQ(std::set<std::string>(names.begin() + 4, names.begin() + 8), top_bevels);
    EXPECT_EQ(names[8], "top");
    EXPECT_DOUBLE_EQ(top[8].depth, 1.0);
    // The cube is drawn around (84, 84) at 48 pixels per unit, so the top face reaches 0.64 × 48 =
    // 30.72 pixels each way, from 53.28 to 114.72.
    EXPECT_EQ(top[8].polygon.boundingRect(), QRectF(84 - t * 48, 84 - t * 48, 2 * t * 48, 2 * t * 48));

    const auto front = Cube::projected_faces(-90.0, 0.0);
    const auto front_names = names_of(front);
    EXPECT_EQ(std::set<std::string>(front_names.begin(), front_names.end()),
              (std::set<std::string>{"front", "top-front", "bottom-front", "front-left", "front-right",
                                     "top-front-left", "top-front-right", "bottom-front-left", "bottom-front-right"}));
    ASSERT_EQ(front.back().name, "front");
    EXPECT_NEAR(front.back().depth, 1.0, 1e-12);
    auto face = [&](const std::string& name) {
        return std::find_if(front.begin(), front.end(), [&](const auto& f) { return f.name == name; })
            ->polygon.boundingRect();
    };
    EXPECT_LT(face("top-front").center().y(), face("front").center().y());
    EXPECT_GT(face("front-right").center().x(), face("front").center().x());
    EXPECT_NEAR(face("front").center().x(), 84.0, 1e-9);

    const auto start = Cube::projected_faces(-58.0, -38.0);
    ASSERT_EQ(start.size(), 14u);
    EXPECT_EQ(start.front().name, "bottom-right");
    // The centre of bottom-right lies slightly behind the cube's centre, yet the bevel is still
    // listed, so a face is not dropped merely for a negative depth.
    EXPECT_NEAR(start.front().depth, -0.006, 0.001);
    EXPECT_EQ(start.back().name, "top-front-right");
    EXPECT_NEAR(start.back().depth, 1.307, 0.001);
    for (const auto& f : start) {
        EXPECT_GE(f.area, Cube::MIN_AREA);
        EXPECT_EQ(f.show_label, f.kind == "main");
        EXPECT_EQ(f.color, f.kind == "main"    ? QColor(42, 42, 48, 142)
                           : f.kind == "bevel" ? QColor(63, 63, 70, 160)
                                               : QColor(78, 78, 86, 172));
        // The vertices, such as (1, 0.64, 0.64), lie √1.8192 ≈ 1.349 units from the centre, or
        // 64.7 pixels. No turn of the cube can push one beyond 65, so it stays inside the 168
        // pixel overlay.
        for (const QPointF& p : f.polygon) EXPECT_LT(std::hypot(p.x() - 84.0, p.y() - 84.0), 65.0) << f.name;
    }
    // Whole turns project alike, up to the last bits of the sines (which may reorder equal depths).
    const auto turned = names_of(Cube::projected_faces(-720.0, 360.0));
    EXPECT_EQ(std::set<std::string>(turned.begin(), turned.end()), std::set<std::string>(names.begin(), names.end()));
    EXPECT_EQ(turned.back(), "top");
}

TEST(NavigationCubeProjection, FaceAtTakesTheFirstContainingPolygon) {
    const QPolygonF square({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    const QPolygonF right({{5, 0}, {20, 0}, {20, 10}, {5, 10}});
    const Cube::FacePolygons polygons{{"near", square}, {"far", right}};
    // (7, 5) lies in both polygons and goes to the one listed first. The caller therefore has to
    // list the nearest face first.
    EXPECT_EQ(Cube::face_at(polygons, {7, 5}), "near");
    EXPECT_EQ(Cube::face_at(polygons, {15, 5}), "far");
    EXPECT_EQ(Cube::face_at(polygons, {25, 5}), std::nullopt);
    EXPECT_EQ(Cube::face_at({}, {5, 5}), std::nullopt);
}

TEST(NavigationCubeProjection, LabelsByLanguage) {
    EXPECT_EQ(Cube::label_text("ru", "front"), QStringLiteral("Спереди"));
    EXPECT_EQ(Cube::label_text("", "top"), QStringLiteral("Сверху"));
    EXPECT_EQ(Cube::label_text("en", "bottom"), QStringLiteral("Bottom"));
    EXPECT_EQ(Cube::label_text("de", "left"), QStringLiteral("Left"));
    EXPECT_EQ(Cube::label_text("ru", "top-front"), std::nullopt);
}

// ---------------------------------------------------------------- the widget

// A shown 800 × 600 viewport with its overlay.
struct OverlayFixture {
    scene::Scene3D scene;
    Cube* cube = nullptr;

    // Shows the scene and waits until it is exposed. The checks are EXPECTs because the stopping
    // ASSERT macros return from their function and cannot be used in a constructor; after a failed
    // cast cube is null.
    OverlayFixture() {
        scene.set_surface_format(main::default_surface_format(false));
        scene.resize(800, 600);
        scene.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&scene));
        cube = qobject_cast<Cube*>(scene.nav_cube_overlay);
        EXPECT_NE(cube, nullptr);
    }
    // The overlay painted now (which also rebuilds its hit-test list).
    QImage paint() { return cube->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
    // Delivers a mouse event to the cube at once, without the event queue. The held buttons follow
    // what Qt reports: none after a release or during a plain hover, the button itself during a
    // press or a drag. A move counts as a drag if cube->dragging is set, so it has to follow a
    // press.
    void send(QEvent::Type type, QPointF pos, Qt::MouseButton button = Qt::LeftButton) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease || (type == QEvent::MouseMove && !cube->dragging)
                                          ? Qt::NoButton
                                          : Qt::MouseButtons(button);
        QMouseEvent event(type, pos, cube->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : button,
                          held, Qt::NoModifier);
        QApplication::sendEvent(cube, &event);
    }
};

TEST(NavigationCubeOverlay, PresetTurnsEachFaceToTheViewer) {
    OverlayFixture fx;
    EXPECT_EQ(fx.cube->size(), QSize(168, 168));
    EXPECT_TRUE(fx.cube->testAttribute(Qt::WA_TranslucentBackground));
    for (const auto& face : Cube::polyhedron_faces()) {
        fx.scene.rot_x = 7.0;
        fx.scene.rot_z = 11.0;
        fx.cube->apply_view(face.name);
        EXPECT_EQ(fx.cube->projected_faces().back().name, face.name);
        // face_at reads the polygons of the last paint, so the new view has to be painted first.
        fx.paint();
        EXPECT_EQ(fx.cube->face_at(QPointF(84, 84)), face.name);
        ASSERT_FALSE(fx.cube->face_polygons.empty());
        // The hit-test list runs the other way from projected_faces: nearest first, so that
        // face_at can take the first match.
        EXPECT_EQ(fx.cube->face_polygons.front().first, face.name);
    }
}

TEST(NavigationCubeOverlay, ApplyViewAngles) {
    OverlayFixture fx;
    struct Case {
        const char* name;
        double rot_x, rot_z;
    };
    // Upper corners take rot_x -54 and lower ones -126, which is 36 degrees to either side of the
    // level view at -90. Names that match no face, among them Top with a capital, must leave both
    // angles as they are.
    const Case cases[] = {
        {"front", -90.0, 0.0},          {"left", -90.0, 90.0},          {"bottom", 180.0, 0.0},
        {"top-front-left", -54.0, 45.0}, {"back-right", -90.0, -135.0}, {"bottom-back-left", -126.0, 135.0},
        {"iso", 1.5, 2.5},              {"", 1.5, 2.5},                 {"Top", 1.5, 2.5},
    };
    for (const Case& c : cases) {
        fx.scene.rot_x = 1.5;
        fx.scene.rot_z = 2.5;
        fx.cube->apply_view(c.name);
        EXPECT_EQ(fx.scene.rot_x, c.rot_x) << c.name;
        EXPECT_EQ(fx.scene.rot_z, c.rot_z) << c.name;
    }
    EXPECT_EQ(fx.scene.focusWidget(), &fx.scene);
    // The stand-in for the viewport's standard views: unknown names give the start view.
    fx.scene.set_standard_view("sideways");
    EXPECT_EQ(std::make_pair(fx.scene.rot_x, fx.scene.rot_z), std::make_pair(-58.0, -38.0));
}

TEST(NavigationCubeOverlay, ClickAgainstDragAtTheFivePixelBound) {
    struct Case {
        QPointF release;
        bool preset;
    };
    const Case cases[] = {
        {{87.0, 86.0}, true},   // Manhattan 5: still a click
        {{84.0, 84.0}, true},
        {{87.5, 86.0}, false},  // 5.5: an orbit with no preset
        {{78.0, 84.0}, false},
    };
    for (const Case& c : cases) {
        OverlayFixture fx;
        fx.scene.set_standard_view("front");
        fx.paint();
        // The hit-test list still describes the painted front view while the angles are moved
        // away. A click then has to give -90 and 0, and a drag has to leave 10 and 20.
        fx.scene.rot_x = 10.0;
        fx.scene.rot_z = 20.0;
        fx.send(QEvent::MouseButtonPress, {84, 84});
        EXPECT_TRUE(fx.cube->dragging);
        EXPECT_EQ(fx.cube->cursor().shape(), Qt::ClosedHandCursor);
        fx.send(QEvent::MouseButtonRelease, c.release);
        EXPECT_FALSE(fx.cube->dragging);
        EXPECT_EQ(fx.cube->press_pos, std::nullopt);
        EXPECT_EQ(fx.cube->cursor().shape(), Qt::OpenHandCursor);
        const auto angles = std::make_pair(fx.scene.rot_x, fx.scene.rot_z);
        EXPECT_EQ(angles, c.preset ? std::make_pair(-90.0, 0.0) : std::make_pair(10.0, 20.0)) << c.release.x();
    }

    // A click over empty space applies nothing but ends the drag.
    OverlayFixture fx;
    fx.paint();
    fx.send(QEvent::MouseButtonPress, {2, 2});
    fx.send(QEvent::MouseButtonRelease, {3, 3});
    EXPECT_FALSE(fx.cube->dragging);
    EXPECT_EQ(std::make_pair(fx.scene.rot_x, fx.scene.rot_z), std::make_pair(-58.0, -38.0));
    // Other buttons start no drag.
    fx.send(QEvent::MouseButtonPress, {84, 84}, Qt::RightButton);
    EXPECT_FALSE(fx.cube->dragging);
    fx.send(QEvent::MouseButtonPress, {84, 84}, Qt::MiddleButton);
    EXPECT_FALSE(fx.cube->dragging);
}

TEST(NavigationCubeOverlay, DragOrbitsAtTheFixedRate) {
    OverlayFixture fx;
    fx.scene.rot_x = -80.0;
    fx.scene.rot_z = 170.0;
    fx.send(QEvent::MouseButtonPress, {50, 50});
    fx.send(QEvent::MouseMove, {60, 45});
    // Each pixel turns the view by 0.65 degrees, x on rot_z and y on rot_x. Ten right and five up
    // give +6.5 and -3.25.
    EXPECT_DOUBLE_EQ(fx.scene.rot_z, 170.0 + 10 * 0.65);
    EXPECT_DOUBLE_EQ(fx.scene.rot_x, -80.0 - 5 * 0.65);
    // Steps add up with no clamp or wrap.
    fx.send(QEvent::MouseMove, {360, 345});
    // The step is taken from the previous position (60, 45), so it is 300 pixels each way, or 195
    // degrees. The angles end at 371.5 and 111.75, the first beyond a full turn.
    EXPECT_DOUBLE_EQ(fx.scene.rot_z, 170.0 + 6.5 + 300 * 0.65);
    EXPECT_DOUBLE_EQ(fx.scene.rot_x, -80.0 - 3.25 + 300 * 0.65);
    // A middle-button release does not end the drag.
    fx.send(QEvent::MouseButtonRelease, {360, 345}, Qt::MiddleButton);
    EXPECT_TRUE(fx.cube->dragging);
    // Back near the start: the end points decide, so this is a click on the face there.
    fx.paint();
    // Read before the move, as nothing repaints the list between here and the release.
    const std::optional<std::string> under = fx.cube->face_at(QPointF(52, 52));
    ASSERT_TRUE(under.has_value());
    fx.send(QEvent::MouseMove, {52, 52});
    // The release is 2 + 2 = 4 from the press at (50, 50), within the bound of 5, although the
    // mouse was hundreds of pixels away in between. The preset of the face found under it is
    // applied.
    fx.send(QEvent::MouseButtonRelease, {52, 52});
    EXPECT_FALSE(fx.cube->dragging);
    EXPECT_EQ(fx.cube->projected_faces().back().name, *under);
    EXPECT_EQ(fx.cube->last_pos, std::nullopt);
}

// Counts the paint events of the object it watches and lets them through. count is borrowed, so
// the variable behind it has to outlive the filter.
struct PaintCounter : QObject {
    int* count;
    explicit PaintCounter(int* c) : count(c) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++*count;
        return false;
    }
};

// Returning true stops the event, so a move does not reach the watched object; other events pass.
struct MoveSwallower : QObject {
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::MouseMove; }
};

TEST(NavigationCubeOverlay, HoverAndLeave) {
    OverlayFixture fx;
    fx.scene.set_standard_view("front");
    fx.paint();
    fx.send(QEvent::MouseMove, {84, 84});
    EXPECT_EQ(fx.cube->hover_face, "front");
    EXPECT_EQ(fx.cube->cursor().shape(), Qt::PointingHandCursor);
    fx.send(QEvent::MouseMove, {2, 2});
    EXPECT_EQ(fx.cube->hover_face, std::nullopt);
    EXPECT_EQ(fx.cube->cursor().shape(), Qt::OpenHandCursor);

    // Moving within a face repaints nothing; crossing onto a bevel does. Moves the cube passes
    // on reach the view, whose own move handling repaints it and the cube with it: keep them
    // from the view to count the cube's own repaints.
    int paints = 0;
    PaintCounter counter(&paints);
    MoveSwallower swallow;
    fx.scene.installEventFilter(&swallow);
    fx.cube->installEventFilter(&counter);
    fx.send(QEvent::MouseMove, {84, 84});
    // Pending frames and settle timers of the view repaint the cube too: wait until it is quiet.
    for (int quiet = 0, waited = 0; quiet < 300 && waited < 3000; waited += 50) {
        // Each 50 ms round with no paint adds to quiet and a paint sets it back to 0. Six calm
        // rounds in a row end the wait; 3000 ms is the limit in any case.
        const int before = paints;
        QTest::qWait(50);
        quiet = paints == before ? quiet + 50 : 0;
    }
    paints = 0;
    fx.send(QEvent::MouseMove, {90, 100});
    QApplication::processEvents();  // a repaint the move asked for would run here
    EXPECT_EQ(paints, 0);
    // The front face spans 53.28 to 114.72 both ways, so (90, 100) was still on it. At y = 45 the
    // pointer is on the bevel above, which runs from 36 to 53.28.
    fx.send(QEvent::MouseMove, {84, 45});
    EXPECT_EQ(fx.cube->hover_face, "top-front");
    QApplication::processEvents();
    EXPECT_GT(paints, 0);
    fx.cube->removeEventFilter(&counter);
    fx.scene.removeEventFilter(&swallow);
    fx.send(QEvent::MouseMove, {2, 2});

    // The hovered face is drawn lighter.
    fx.send(QEvent::MouseMove, {84, 100});
    ASSERT_EQ(fx.cube->hover_face, "front");
    const QImage lit = fx.paint();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(fx.cube, &leave);
    EXPECT_EQ(fx.cube->hover_face, std::nullopt);
    EXPECT_EQ(fx.cube->cursor().shape(), Qt::OpenHandCursor);
    const QImage plain = fx.paint();
    // The same pixel in both pictures, 16 below the centre and so clear of the label. A higher
    // alpha means that the highlighted fill is more opaque.
    EXPECT_GT(lit.pixelColor(84, 100).alpha(), plain.pixelColor(84, 100).alpha());

    // A press keeps the hover; leaving during the drag keeps it too.
    fx.send(QEvent::MouseMove, {84, 100});
    fx.send(QEvent::MouseButtonPress, {84, 100});
    QApplication::sendEvent(fx.cube, &leave);
    EXPECT_EQ(fx.cube->hover_face, "front");
    fx.send(QEvent::MouseButtonRelease, {84, 100});
    EXPECT_EQ(fx.cube->hover_face, "front");
}

// The extent of what a label drew: its bounding box of painted pixels (empty when none).
QRect painted_box(const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 0) box |= QRect(x, y, 1, 1);
    return box;
}

TEST(NavigationCubeOverlay, LabelAreaBoundAndTurnedSideLabels) {
    OverlayFixture fx;
    struct Case {
        const char* name;
        double width, height, area;
        const char* drawn;  // "none", "upright" or "turned"
    };
    // The area is handed over apart from the polygon, so 300 and 299.99 test the bound on the same
    // 60 × 60 face. The side labels turn when the face is narrower than 42 and higher than 44:
    // 41.9 × 44.1 turns, 42 × 60 fails on the width and 36 × 44 on the height. The 30 × 60 top
    // stays upright because turning is for left and right.
    const Case cases[] = {
        {"top", 60.0, 60.0, 300.0, "upright"},     {"top", 60.0, 60.0, 299.99, "none"},
        {"left", 41.9, 44.1, 1848.0, "turned"},    {"right", 41.9, 44.1, 1848.0, "turned"},
        {"left", 42.0, 60.0, 2520.0, "upright"},   {"left", 36.0, 44.0, 1584.0, "upright"},
        {"top", 30.0, 60.0, 1800.0, "upright"},
    };
    for (const Case& c : cases) {
        QImage image(168, 168, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const QRectF r(84 - c.width / 2, 84 - c.height / 2, c.width, c.height);
        const QPolygonF polygon({r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()});
        {
            QPainter painter(&image);
            fx.cube->draw_face_label(painter, c.name, polygon, *Cube::label_text("ru", c.name), c.area);
        }
        const QRect box = painted_box(image);
        // The Russian words are longer than they are high, so the shape of the painted box tells
        // upright from turned text.
        const std::string got = box.isEmpty() ? "none" : box.width() > box.height() ? "upright" : "turned";
        EXPECT_EQ(got, c.drawn) << c.name << " " << c.width << "x" << c.height << " area " << c.area;
        // Never beyond the face.
        if (!box.isEmpty()) {
            EXPECT_TRUE(r.toAlignedRect().contains(box)) << c.name;
        }
    }
}

// Leftmost and rightmost columns in `box` holding a pixel close to the label colour.
std::pair<int, int> label_columns(const QImage& image, const QRect& box) {
    int left = -1, right = -1;
    for (int x = box.left(); x <= box.right(); ++x)
        for (int y = box.top(); y <= box.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            // The main-face fill has red 42 and alpha 142, so both limits keep it out and the
            // lighter text pixels count. One hit is enough for a column. Without a hit both ends
            // stay -1.
            if (c.red() > 130 && c.alpha() > 150) {
                if (left < 0) left = x;
                right = x;
                break;
            }
        }
    return {left, right};
}

void keep(const QImage& picture, const char* name) {
    const fs::path dir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    fs::create_directories(dir);
    EXPECT_TRUE(picture.save(QString::fromStdString((dir / name).string())));
}

TEST(NavigationCubeOverlay, LabelsFollowTheLanguageOverTheFaceFill) {
    OverlayFixture fx;
    const auto projected = fx.cube->projected_faces();
    const auto front = std::find_if(projected.begin(), projected.end(), [](const auto& f) { return f.name == "front"; });
    ASSERT_NE(front, projected.end());
    ASSERT_GE(front->area, Cube::LABEL_MIN_AREA);
    const QPointF centre = front->polygon.boundingRect().center();
    const QRect label_box = QRectF(centre.x() - 34, centre.y() - 10, 68, 20).toAlignedRect();

    // A point of the front face clear of its label, of its outline and of every other face.
    std::optional<QPoint> fill_point;
    for (const QPointF& corner : front->polygon) {
        const QPoint p = (centre + (corner - centre) * 0.6).toPoint();
        if (label_box.adjusted(-3, -3, 3, 3).contains(p)) continue;
        bool alone = true;
        for (const auto& other : projected)
            if (other.name != "front" && other.polygon.containsPoint(p, Qt::OddEvenFill)) alone = false;
        if (alone) fill_point = p;
    }
    ASSERT_TRUE(fill_point.has_value());

    // Has to match the font the overlay uses for its labels, because the drawn width is compared
    // with this font's advance.
    const QFont font(QStringLiteral("Segoe UI"), 8);
    struct Case {
        const char* lang;
        QString text;
        const char* file;
    };
    // The order matters: the null language leaves the scene as it starts, in Russian, and the
    // second case switches it to English for good.
    const Case cases[] = {{nullptr, QStringLiteral("Спереди"), "navigation_cube_ru.png"},
                          {"en", QStringLiteral("Front"), "navigation_cube_en.png"}};
    for (const Case& c : cases) {
        if (c.lang) fx.scene.retranslate(QString::fromLatin1(c.lang));
        const QImage image = fx.paint();
        keep(image, c.file);
        const QColor fill = image.pixelColor(*fill_point);
        // 42, 42, 48 with alpha 142 is the main-face colour of the projection test. It can be read
        // unmixed because the overlay is transparent behind its faces.
        EXPECT_NEAR(fill.red(), 42, 2) << c.file;
        EXPECT_NEAR(fill.green(), 42, 2) << c.file;
        EXPECT_NEAR(fill.blue(), 48, 2) << c.file;
        EXPECT_NEAR(fill.alpha(), 142, 2) << c.file;
        EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0) << c.file;
        // The text's drawn width matches the label of this language in the label font.
        const auto [left, right] = label_columns(image, label_box);
        ASSERT_GE(left, 0) << c.file;
        const int advance = QFontMetrics(font).horizontalAdvance(c.text);
        EXPECT_NEAR(right - left + 1, advance, 3) << c.file;
        // right is the last column inside the text, so the middle needs right + 1: columns 10 to
        // 19 are centred on 15.
        EXPECT_NEAR((left + right + 1) / 2.0, centre.x(), 3) << c.file;
    }
    EXPECT_EQ(fx.scene.language, "en");
}

TEST(NavigationCubeOverlay, SitsInTheViewportCornerAndFollowsTheCamera) {
    OverlayFixture fx;
    ASSERT_TRUE(scene_gl::GL_AVAILABLE());
    EXPECT_EQ(fx.cube->geometry(), QRect(800 - 18 - 168, 18, 168, 168));
    EXPECT_EQ(fx.cube->parentWidget(), &fx.scene);

    // The camera moves without the cube's help; the next frame repaints the cube.
    fx.scene.rot_x = 0.0;
    fx.scene.rot_z = 0.0;
    fx.scene.grabFramebuffer();
    // face_at changes only once the cube has been painted again, which may come after the view's
    // own frame, hence the wait.
    EXPECT_TRUE(gui_test::wait_until([&] { return fx.cube->face_at(QPointF(84, 84)).value_or("") == "top"; }));
    const QImage view = fx.scene.grab().toImage();
    keep(view, "navigation_cube_viewport_top.png");
    const qreal ratio = view.devicePixelRatio();
    // The cube's top face over the light background: darker than the background around it.
    const QColor inside = view.pixelColor((QPoint(614 + 84, 18 + 84) * ratio));
    const QColor beside = view.pixelColor((QPoint(614 + 84, 18 + 168 + 8) * ratio));
    EXPECT_LT(inside.lightness() + 40, beside.lightness());

    fx.scene.rot_x = -90.0;
    fx.scene.rot_z = 90.0;
    fx.scene.grabFramebuffer();
    EXPECT_TRUE(gui_test::wait_until([&] { return fx.cube->face_at(QPointF(84, 84)).value_or("") == "left"; }));
    keep(fx.scene.grab().toImage(), "navigation_cube_viewport_left.png");

    fx.scene.resize(500, 400);
    // The overlay keeps its 18 pixel margin from the top right corner: 500 - 18 - 168 = 314.
    EXPECT_TRUE(gui_test::wait_until([&] { return fx.cube->pos() == QPoint(500 - 18 - 168, 18); }));
}

}  // namespace
}  // namespace murvane::ui
