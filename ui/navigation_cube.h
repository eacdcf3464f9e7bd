#pragma once
// The navigation cube in the viewport's top-right corner: a chamfered cube of 26 clickable faces
// that turns with the camera, sets a view on click and orbits the camera on drag. The geometry,
// projection and hit test are static functions, usable without a display; the widget only paints
// and handles the mouse.
#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/camera_orientation.h"

class QPainter;

namespace murvane::ui {

class NavigationCubeOverlay : public QWidget {
    Q_OBJECT

public:
    // A point or vector of the cube's model space: +x right, +y back, +z top.
    struct Point3D {
        double x = 0.0, y = 0.0, z = 0.0;
        bool operator==(const Point3D&) const = default;
    };
    struct CubeFace {
        std::string name;
        std::vector<Point3D> vertices;  // wound outwards
        std::string kind;               // "main", "bevel" or "corner"
        bool label = false;
    };
    // cos and sin of the tilt (rot_x) and of the turn (rot_z).
    struct Rotation {
        double cx = 1.0, sx = 0.0, cz = 1.0, sz = 0.0;
    };
    struct ProjectedCubeFace {
        double depth = 0.0;  // mean turned z; larger is nearer
        std::string name;
        QPolygonF polygon;  // widget pixels
        QColor color;
        double area = 0.0;
        bool show_label = false;
        std::string kind;
    };
    using FacePolygons = std::vector<std::pair<std::string, QPolygonF>>;

    static constexpr int SIZE = 168;
    static constexpr double CHAMFER = 0.64;
    static constexpr double CENTRE = 84.0;
    static constexpr double SCALE = 48.0;
    static constexpr double NORMAL_THRESHOLD = -0.025;
    static constexpr double MIN_AREA = 0.8;
    static constexpr double LABEL_MIN_AREA = 300.0;
    static constexpr double CLICK_DISTANCE = 5.0;
    static constexpr double ORBIT_DEG_PER_PX = 0.65;

    // A child of `parent` that turns `camera`; in the program both are the view that owns the cube.
    NavigationCubeOverlay(QWidget* parent, CameraOrientation& camera);

    // ---- geometry ----
    static Point3D sub(const Point3D& a, const Point3D& b);
    static Point3D cross(const Point3D& a, const Point3D& b);
    static double dot(const Point3D& a, const Point3D& b);
    static Point3D centroid(const std::vector<Point3D>& vertices);
    static double polygon_area(const QPolygonF& poly);
    static QPainterPath rounded_polygon_path(const QPolygonF& poly, double radius = 2.5);
    static CubeFace oriented_face(std::string name, std::vector<Point3D> vertices, std::string kind, bool label);
    static std::vector<CubeFace> polyhedron_faces();

    // ---- projection, hit test, view presets ----
    static Rotation rotation(double rot_x, double rot_z);
    static Point3D transform(const Point3D& p, const Rotation& r);
    static std::vector<ProjectedCubeFace> projected_faces(double rot_x, double rot_z);
    static std::optional<std::string> face_at(const FacePolygons& polygons, const QPointF& position);
    // The (rot_x, rot_z) of a bevel or corner; absent for the main faces and unknown names.
    static std::optional<std::pair<double, double>> edge_view(const std::string& name);
    static bool is_main_face(const std::string& name);
    // Russian when the language is "ru" or unset, English otherwise; absent for faces without a label.
    static std::optional<QString> label_text(const std::string& language, const std::string& name);

    // The same, on the view's camera and the polygons of the last paint.
    Rotation rotation() const;
    std::vector<ProjectedCubeFace> projected_faces() const;
    std::optional<std::string> face_at(const QPointF& position) const;
    // Turns the view's camera to the face's view and repaints; unknown names change nothing.
    void apply_view(const std::string& name);

    bool dragging = false;
    std::optional<QPointF> press_pos;
    std::optional<QPointF> last_pos;
    FacePolygons face_polygons;  // of the last paint, nearest first
    std::optional<std::string> hover_face;

    // One face's label, clipped to the face; tall narrow side faces get it turned along them.
    void draw_face_label(QPainter& painter, const std::string& name, const QPolygonF& polygon, const QString& text,
                         double area);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CameraOrientation& camera_;
};

}  // namespace murvane::ui
