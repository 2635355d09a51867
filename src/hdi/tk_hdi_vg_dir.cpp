// Line-crossing direction: which way the configured arrow crosses the line,
// and, for an arrow too short to tell, two points either side of the line's
// middle that give it an arrow each way.
#include "tk_hdi_md_internal.h"

#include "tk_log.h"

#include <cmath>

namespace {

const double kPi = 3.14159265358979323846;

// Angle of the vector in [0, 2pi); axis-parallel vectors exactly.
double angle(double vx, double vy)
{
    if (vx == 0)
        return vy > 0 ? kPi / 2 : vy < 0 ? 3 * kPi / 2 : 0;
    if (vy == 0)
        return vx > 0 ? 0 : kPi;
    double a = std::atan(vy / vx);
    if (vx < 0)
        a += kPi;
    if (a < 0)
        a += 2 * kPi;
    return a;
}

bool outside(double x, double y)
{
    return x < 0 || x > 1920 || y < 0 || y > 1080;
}

} // namespace

int tk_hdi_vg_judge_direction(const tk_hdi_vg_config *c)
{
    // In double: points anywhere an int reaches must not overflow.
    double ex = (double)c->line.dx0 - c->line.dx1, ey = (double)c->line.dy0 - c->line.dy1;
    float d = (float)(ex * ex + ey * ey);
    if (d * d < 400)
        return 2;
    double a1 = angle((double)c->line.x1 - c->line.x0, (double)c->line.y1 - c->line.y0);
    double a2 = angle((double)c->line.dx0 - c->line.x0, (double)c->line.dy0 - c->line.y0);
    if (a2 - a1 > kPi / 2)
        return 0;
    if (a1 - a2 > kPi / 2)
        return 1;
    return a2 >= a1 ? 1 : 0;
}

void tk_hdi_vg_side_points(const tk_hdi_vg_config *c, int *ax, int *ay, int *bx, int *by)
{
    double vx = (double)c->line.x1 - c->line.x0, vy = (double)c->line.y1 - c->line.y0;
    double len = std::sqrt(vx * vx + vy * vy), b = angle(vx, vy);
    double r = std::sqrt(len / 2 * len / 2 + 625), alpha = std::atan(50 / len);
    double pax = c->line.x0 + r * std::cos(b - alpha), pay = c->line.y0 + r * std::sin(b - alpha);
    double pbx = c->line.x0 + r * std::cos(b + alpha), pby = c->line.y0 + r * std::sin(b + alpha);
    if (outside(pax, pay) || outside(pbx, pby)) {
        tk_log_error("Params error.");
        pax = pay = pbx = pby = 0;
    }
    *ax = (int)pax;
    *ay = (int)pay;
    *bx = (int)pbx;
    *by = (int)pby;
    tk_log_info("genrate pointdA[%d:%d] pointdB[%d:%d]", *ax, *ay, *bx, *by);
}
