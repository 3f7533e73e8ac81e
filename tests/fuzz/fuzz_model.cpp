// A model file: the input is the bytes of a .glb. A file that loads is posed
// with every clip at a few times and its node matrices are computed, as the
// skinned renderers do.

#include "platform/media/model.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const gs::Model m = gs::load_model_bytes(data, size, "models/fuzz.glb");
        std::vector<gs::NodePose> pose = m.rest_pose();
        std::vector<glm::mat4> matrices;
        for (const auto& clip : m.clips)
            for (double t : {-1.0, 0.0, 0.37, clip.length, clip.length * 3.5}) {
                m.sample(clip, t, t > 1.0, pose);
                m.node_matrices(pose, matrices);
            }
        (void)m.find_mesh("Zombie");
    } catch (const gs::ModelError&) {
    }
    return 0;
}
