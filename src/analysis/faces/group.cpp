// Faces of a job into persons: the most prominent faces found persons first, every face joins
// the closest person's running centroid or starts a new one, and persons rank by the summed
// prominence of their faces.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "analysis/faces.h"
#include "analysis/faces/total_order.h"

namespace lumra::analysis {

namespace {

// Least dot product of a face with a person's centroid to join that person. For unit-length
// embeddings this is a cosine, about 57 degrees apart.
constexpr float kSamePerson = 0.55f;
constexpr float kMinCentroidLength = 0.000001f;

struct PhotoFaces {
    double largest_area = 0;
    std::size_t count = 0;
};

// `sum` adds up the raw embeddings and `centroid` is that sum scaled to unit length, so each added
// face moves the direction without rescaling earlier ones.
struct Person {
    std::vector<float> sum;
    std::vector<float> centroid;
    double weight = 0;
};

float dot(std::span<const float> a, std::span<const float> b) {
    const std::size_t n = std::min(a.size(), b.size());
    float s = 0;
    for (std::size_t i = 0; i < n; ++i)
        s += a[i] * b[i];
    return s;
}

}  // namespace

// The result runs parallel to `samples`: persons[i] is the rank of the person that face i belongs
// to, 0 being the heaviest.
PersonGrouping group_faces(std::span<const FaceSample> samples) {
    PersonGrouping out;
    if (samples.empty()) return out;

    // Keyed by photo so that a stray photo index cannot size a table.
    std::unordered_map<std::uint32_t, PhotoFaces> photos;
    // A full pass first, because the salience of a face depends on the largest area and the face
    // count of its whole photo.
    for (const auto& s : samples) {
        auto& p = photos[s.photo];
        const double area = s.w * s.h;
        if (area > p.largest_area) p.largest_area = area;
        ++p.count;
    }

    std::vector<double> salience(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& s = samples[i];
        const auto& p = photos[s.photo];
        // Distance from the face's centre to a point slightly above the middle, in fractions of
        // the photo. Centrality falls to 0 at a distance of 0.6. A lone face at x 0.4, y 0.35, 0.2
        // wide and high, sits on that point and scores 1.0 * sqrt(0.04) = 0.2.
        const double distance = std::hypot(s.x + 0.5 * s.w - 0.5, s.y + 0.5 * s.h - 0.45);
        const double centrality = 1 - std::min(distance / 0.6, 1.0);
        const double area = s.w * s.h;
        const double size_factor = area >= p.largest_area ? 1.0 : 0.4;
        salience[i] =
            (centrality * 0.6 + 0.4) * std::sqrt(area) * size_factor / std::sqrt(double(p.count));
    }

    std::vector<std::size_t> order(samples.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorting on the integer keys keeps the comparison valid even for NaN; equal faces stay in
    // sample order, so the grouping is repeatable.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return faces::total_order_key(salience[a]) > faces::total_order_key(salience[b]);
    });

    const std::size_t length = samples[0].embedding.size();
    std::vector<Person> persons;
    std::vector<std::size_t> person_of(samples.size());
    for (const std::size_t i : order) {
        const auto e = samples[i].embedding;
        // An index one past the last person stands for "start a new one" until a close enough
        // match replaces it.
        std::size_t chosen = persons.size();
        if (!persons.empty()) {
            std::size_t best = 0;
            float best_sim = dot(persons[0].centroid, e);
            for (std::size_t k = 1; k < persons.size(); ++k) {
                const float sim = dot(persons[k].centroid, e);
                // Ties go to the later person.
                if (faces::total_order_key(sim) >= faces::total_order_key(best_sim)) {
                    best = k;
                    best_sim = sim;
                }
            }
            if (best_sim >= kSamePerson) chosen = best;
        }
        if (chosen == persons.size())
            persons.push_back(
                {std::vector<float>(length, 0.0f), std::vector<float>(length, 0.0f), 0.0});
        Person& p = persons[chosen];
        const std::size_t n = std::min(p.sum.size(), e.size());
        for (std::size_t k = 0; k < n; ++k)
            p.sum[k] += e[k];
        // Example: (1, 0) then (0.8, 0.6) have dot 0.8 and join; the sum (1.8, 0.6) has length
        // 1.897, so the centroid becomes (0.949, 0.316).
        float sq = 0;
        for (const float v : p.sum)
            sq += v * v;
        float len = std::sqrt(sq);
        // Written as a negation so that a NaN length is replaced too, along with zero, before the
        // division.
        if (!(len > kMinCentroidLength)) len = kMinCentroidLength;
        for (std::size_t k = 0; k < p.sum.size(); ++k)
            p.centroid[k] = p.sum[k] / len;
        p.weight += salience[i];
        person_of[i] = chosen;
    }

    std::vector<std::size_t> by_weight(persons.size());
    std::iota(by_weight.begin(), by_weight.end(), std::size_t{0});
    std::stable_sort(by_weight.begin(), by_weight.end(), [&](std::size_t a, std::size_t b) {
        return faces::total_order_key(persons[a].weight) >
               faces::total_order_key(persons[b].weight);
    });
    // Inverts the sorted list: by_weight {2, 0, 1} gives person 2 rank 0, person 0 rank 1 and
    // person 1 rank 2.
    std::vector<std::uint32_t> rank(persons.size());
    for (std::size_t r = 0; r < by_weight.size(); ++r)
        rank[by_weight[r]] = static_cast<std::uint32_t>(r);

    // The runner-up counts as a main person from half the leader's weight: 0.9 and 0.5 give two,
    // 0.9 and 0.4 give one.
    out.mainCount = 1;
    if (persons.size() >= 2 && persons[by_weight[1]].weight >= persons[by_weight[0]].weight * 0.5)
        out.mainCount = 2;
    out.persons.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        out.persons[i] = rank[person_of[i]];
    return out;
}

}  // namespace lumra::analysis
