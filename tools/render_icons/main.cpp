// Renders one SVG picture to the files Velno ships:
//   render_icons png  <svg> <pixels> <out.png>
//   render_icons ico  <svg> <out.ico>  <pixels>...
//   render_icons icns <svg> <out.icns>
// Every size is drawn from the vector source, never scaled down from a larger
// bitmap, so small sizes stay crisp.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>
#include <utility>
#include <vector>

namespace {

QImage render(QSvgRenderer& svg, int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    svg.render(&painter, QRectF(0, 0, pixels, pixels));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray png_bytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(bytes) == bytes.size();
}

template <typename T>
void append_le(QByteArray& out, T value) {
    const T le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

template <typename T>
void append_be(QByteArray& out, T value) {
    const T be = qToBigEndian(value);
    out.append(reinterpret_cast<const char*>(&be), sizeof be);
}

// An ICO file whose entries hold PNG data, which Windows reads since Vista.
QByteArray ico_bytes(QSvgRenderer& svg, const std::vector<int>& sizes) {
    std::vector<QByteArray> pngs;
    for (const int size : sizes) pngs.push_back(png_bytes(render(svg, size)));
    QByteArray out;
    append_le<quint16>(out, 0);  // reserved
    append_le<quint16>(out, 1);  // icon
    append_le<quint16>(out, static_cast<quint16>(sizes.size()));
    quint32 offset = 6 + 16 * static_cast<quint32>(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const quint8 edge = sizes[i] >= 256 ? 0 : static_cast<quint8>(sizes[i]);  // 0 means 256
        append_le<quint8>(out, edge);
        append_le<quint8>(out, edge);
        append_le<quint8>(out, 0);   // no palette
        append_le<quint8>(out, 0);   // reserved
        append_le<quint16>(out, 1);  // colour planes
        append_le<quint16>(out, 32);
        append_le<quint32>(out, static_cast<quint32>(pngs[i].size()));
        append_le<quint32>(out, offset);
        offset += static_cast<quint32>(pngs[i].size());
    }
    for (const QByteArray& png : pngs) out.append(png);
    return out;
}

// An ICNS file with PNG entries of the sizes the macOS dock and Finder ask for.
QByteArray icns_bytes(QSvgRenderer& svg) {
    const std::pair<const char*, int> entries[] = {{"icp4", 16},  {"icp5", 32},  {"icp6", 64}, {"ic07", 128},
                                                   {"ic08", 256}, {"ic09", 512}, {"ic10", 1024}};
    QByteArray body;
    for (const auto& [type, size] : entries) {
        const QByteArray png = png_bytes(render(svg, size));
        body.append(type, 4);
        append_be<quint32>(body, static_cast<quint32>(8 + png.size()));
        body.append(png);
    }
    QByteArray out("icns");
    append_be<quint32>(out, static_cast<quint32>(8 + body.size()));
    out.append(body);
    return out;
}

int fail(const char* message) {
    std::fprintf(stderr, "render_icons: %s\n", message);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) return fail("usage: png <svg> <pixels> <out> | ico <svg> <out> <pixels>... | icns <svg> <out>");
    QSvgRenderer svg(args[2]);
    if (!svg.isValid()) return fail("the SVG does not load");
    const QString& kind = args[1];
    if (kind == "png" && args.size() == 5) {
        bool ok = false;
        const int pixels = args[3].toInt(&ok);
        if (!ok || pixels <= 0) return fail("bad size");
        return render(svg, pixels).save(args[4], "PNG") ? 0 : fail("cannot write the PNG");
    }
    if (kind == "ico" && args.size() >= 5) {
        std::vector<int> sizes;
        for (int i = 4; i < args.size(); ++i) sizes.push_back(args[i].toInt());
        return write_file(args[3], ico_bytes(svg, sizes)) ? 0 : fail("cannot write the ICO");
    }
    if (kind == "icns" && args.size() == 4) return write_file(args[3], icns_bytes(svg)) ? 0 : fail("cannot write the ICNS");
    return fail("unknown command");
}
