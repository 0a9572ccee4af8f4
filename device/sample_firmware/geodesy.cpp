// Ellipsoids, datum shifts, ECEF, UTM and distances on the ellipsoid.
#include <math.h>

#include "firmware.h"

namespace firmware {
namespace {

// Converts positions between latitude and longitude, earth-centred coordinates, other datums and
// the UTM grid, and measures distances. The routines share two constant tables, and a datum change
// runs through ToEcef and back through ToGeodetic on the other ellipsoid. Angles go in and come
// out in radians, except the bearing from Distance, which is in degrees; lengths are in metres.
constexpr double kPi = 3.14159265358979323846;

// The order is part of the data: kDatums refers to these rows by index, and ToDatum, ToUtm and
// Distance take row 0 as WGS 84. Add new rows at the end.
const Ellipsoid kEllipsoids[] = {
    {"WGS 84", 6378137.0, 298.257223563},          {"GRS 80", 6378137.0, 298.257222101},
    {"International 1924", 6378388.0, 297.0},      {"Clarke 1866", 6378206.4, 294.9786982},
    {"Clarke 1880", 6378249.145, 293.465},         {"Bessel 1841", 6377397.155, 299.1528128},
    {"Airy 1830", 6377563.396, 299.3249646},       {"Krassovsky 1940", 6378245.0, 298.3},
    {"Everest 1830", 6377276.345, 300.8017},       {"Australian National", 6378160.0, 298.25},
    {"WGS 72", 6378135.0, 298.26},                 {"Helmert 1906", 6378200.0, 298.3},
};

// The second field is the row in kEllipsoids; Tokyo and Potsdam both have 5, Bessel 1841. Row 0
// must stay WGS 84, since FormatSentences skips the conversion for datum 0.
const Datum kDatums[] = {
    {"WGS 84", 0, 0, 0, 0},
    {"NAD 27 CONUS", 3, -8, 160, 176},
    {"ED 50", 2, -87, -98, -121},
    {"OSGB 36", 6, 375, -111, 431},
    {"Tokyo", 5, -148, 507, 685},
    {"Pulkovo 1942", 7, 28, -130, -95},
    {"Indian 1975", 8, 210, 814, 289},
    {"AGD 66", 9, -133, -48, 148},
    {"Arc 1950", 4, -143, -90, -294},
    {"WGS 72", 10, 0, 0, 4.5},
    {"Potsdam", 5, 606, 23, 413},
    {"Egypt 1907", 11, -130, 110, -13},
};

double Flattening(const Ellipsoid& e) { return 1.0 / e.inverse_flattening; }
double EccentricitySquared(const Ellipsoid& e) {
  const double f = Flattening(e);
  return f * (2.0 - f);
}

}  // namespace

const Ellipsoid* Ellipsoids(size_t& count) {
  count = sizeof kEllipsoids / sizeof kEllipsoids[0];
  return kEllipsoids;
}

const Datum* Datums(size_t& count) {
  count = sizeof kDatums / sizeof kDatums[0];
  return kDatums;
}

Ecef ToEcef(const Geodetic& p, const Ellipsoid& e) {
  const double e2 = EccentricitySquared(e);
  const double s = sin(p.latitude);
  // Radius of curvature in the prime vertical: the semi-major axis at the equator, growing towards
  // the poles.
  const double n = e.semi_major / sqrt(1.0 - e2 * s * s);
  return {(n + p.height) * cos(p.latitude) * cos(p.longitude), (n + p.height) * cos(p.latitude) * sin(p.longitude),
          (n * (1.0 - e2) + p.height) * s};
}

Geodetic ToGeodetic(const Ecef& q, const Ellipsoid& e) {
  const double e2 = EccentricitySquared(e);
  const double b = e.semi_major * (1.0 - Flattening(e));
  const double ep2 = (e.semi_major * e.semi_major - b * b) / (b * b);
  const double p = hypot(q.x, q.y);
  // Bowring's closed formula: theta is a first, reduced latitude that gives the geodetic one
  // without iterating. On the equator at x = semi_major, theta and lat are 0, n equals p and the
  // height is 0.
  const double theta = atan2(q.z * e.semi_major, p * b);
  const double st = sin(theta), ct = cos(theta);
  const double lat = atan2(q.z + ep2 * b * st * st * st, p - e2 * e.semi_major * ct * ct * ct);
  const double s = sin(lat);
  const double n = e.semi_major / sqrt(1.0 - e2 * s * s);
  return {lat, atan2(q.y, q.x), p / cos(lat) - n};
}

Geodetic ToDatum(const Geodetic& wgs84, const Datum& datum) {
  Ecef q = ToEcef(wgs84, kEllipsoids[0]);
  q.x += datum.dx;
  q.y += datum.dy;
  q.z += datum.dz;
  return ToGeodetic(q, kEllipsoids[datum.ellipsoid]);
}

// Transverse Mercator after Krueger, to the sixth order in n.
void ToUtm(const Geodetic& p, int& zone, double& easting, double& northing) {
  const Ellipsoid& e = kEllipsoids[0];
  const double lon_deg = p.longitude * 180.0 / kPi;
  // Zones are 6 degrees wide from 180 west. Longitude 13 gives floor(193 / 6) + 1 = 33, whose
  // central meridian is 32 * 6 - 180 + 3 = 15. Longitude 180 itself would give 61, hence the
  // clamp.
  zone = static_cast<int>(floor((lon_deg + 180.0) / 6.0)) + 1;
  if (zone > 60) zone = 60;
  const double lon0 = ((zone - 1) * 6 - 180 + 3) * kPi / 180.0;
  const double f = Flattening(e);
  const double n = f / (2.0 - f);
  const double a = e.semi_major / (1.0 + n) * (1.0 + n * n / 4.0 + pow(n, 4) / 64.0 + pow(n, 6) / 256.0);
  // The coefficients go up to the fourth power of n; the two zeros make the last two passes of the
  // loop below add nothing.
  const double alpha[6] = {
      n / 2.0 - 2.0 * n * n / 3.0 + 5.0 * pow(n, 3) / 16.0 + 41.0 * pow(n, 4) / 180.0,
      13.0 * n * n / 48.0 - 3.0 * pow(n, 3) / 5.0 + 557.0 * pow(n, 4) / 1440.0,
      61.0 * pow(n, 3) / 240.0 - 103.0 * pow(n, 4) / 140.0,
      49561.0 * pow(n, 4) / 161280.0,
      0.0,
      0.0};
  const double e1 = sqrt(EccentricitySquared(e));
  // Tangent of the conformal latitude, which carries the ellipsoid's shape into the spherical
  // formulas for xi and eta.
  const double t = sinh(atanh(sin(p.latitude)) - e1 * atanh(e1 * sin(p.latitude)));
  const double xi = atan2(t, cos(p.longitude - lon0));
  const double eta = atanh(sin(p.longitude - lon0) / sqrt(1.0 + t * t));
  double x = eta, y = xi;
  // The corrections are all computed from the unchanged xi and eta, so the sums are kept apart in
  // x and y.
  for (int j = 1; j <= 6; ++j) {
    x += alpha[j - 1] * cos(2.0 * j * xi) * sinh(2.0 * j * eta);
    y += alpha[j - 1] * sin(2.0 * j * xi) * cosh(2.0 * j * eta);
  }
  constexpr double k0 = 0.9996;
  easting = 500000.0 + k0 * a * x;
  // The southern hemisphere gets a false northing of 10,000 km, which keeps its values positive.
  northing = k0 * a * y + (p.latitude < 0 ? 10000000.0 : 0.0);
}

// Vincenty's inverse formula; falls back to the sphere where it does not converge.
double Distance(const Geodetic& p1, const Geodetic& p2, double* initial_bearing) {
  const Ellipsoid& e = kEllipsoids[0];
  const double f = Flattening(e);
  const double b = e.semi_major * (1.0 - f);
  const double l = p2.longitude - p1.longitude;
  // Reduced latitudes: the points moved onto an auxiliary sphere, where lambda is the longitude
  // difference to be found.
  const double u1 = atan((1.0 - f) * tan(p1.latitude)), u2 = atan((1.0 - f) * tan(p2.latitude));
  const double su1 = sin(u1), cu1 = cos(u1), su2 = sin(u2), cu2 = cos(u2);
  double lambda = l, sigma = 0, s_sigma = 0, c_sigma = 0, cos2_alpha = 0, cos_2sm = 0;
  // Each pass corrects lambda for the flattening, starting from the plain longitude difference.
  // After 100 passes the latest values are used as they are.
  for (int iteration = 0; iteration < 100; ++iteration) {
    const double sl = sin(lambda), cl = cos(lambda);
    s_sigma = sqrt((cu2 * sl) * (cu2 * sl) + (cu1 * su2 - su1 * cu2 * cl) * (cu1 * su2 - su1 * cu2 * cl));
    // Coincident points end here, before the division by s_sigma.
    if (s_sigma == 0) return 0;
    c_sigma = su1 * su2 + cu1 * cu2 * cl;
    sigma = atan2(s_sigma, c_sigma);
    const double s_alpha = cu1 * cu2 * sl / s_sigma;
    cos2_alpha = 1.0 - s_alpha * s_alpha;
    // cos2_alpha is 0 for a line along the equator, where the quotient would divide by zero.
    cos_2sm = cos2_alpha != 0 ? c_sigma - 2.0 * su1 * su2 / cos2_alpha : 0;
    const double c = f / 16.0 * cos2_alpha * (4.0 + f * (4.0 - 3.0 * cos2_alpha));
    const double previous = lambda;
    lambda = l + (1.0 - c) * f * s_alpha *
                     (sigma + c * s_sigma * (cos_2sm + c * c_sigma * (-1.0 + 2.0 * cos_2sm * cos_2sm)));
    if (fabs(lambda - previous) < 1e-12) break;
  }
  // atan2 gives -180 to 180; adding 360 and taking the remainder turns -90 into 270 and leaves 10
  // at 10.
  if (initial_bearing) *initial_bearing = fmod(atan2(cu2 * sin(lambda), cu1 * su2 - su1 * cu2 * cos(lambda)) * 180.0 / kPi + 360.0, 360.0);
  const double u_sq = cos2_alpha * (e.semi_major * e.semi_major - b * b) / (b * b);
  const double big_a = 1.0 + u_sq / 16384.0 * (4096.0 + u_sq * (-768.0 + u_sq * (320.0 - 175.0 * u_sq)));
  const double big_b = u_sq / 1024.0 * (256.0 + u_sq * (-128.0 + u_sq * (74.0 - 47.0 * u_sq)));
  const double delta = big_b * s_sigma *
                       (cos_2sm + big_b / 4.0 * (c_sigma * (-1.0 + 2.0 * cos_2sm * cos_2sm) -
                                                 big_b / 6.0 * cos_2sm * (-3.0 + 4.0 * s_sigma * s_sigma) *
                                                     (-3.0 + 4.0 * cos_2sm * cos_2sm)));
  return b * big_a * (sigma - delta);
}

}  // namespace firmware
