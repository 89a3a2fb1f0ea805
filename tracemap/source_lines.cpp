#include "source_lines.hpp"

#include <elfutils/libdwfl.h>

#include <map>
#include <memory>

namespace {

// One file's debug information, read once for all the addresses in it.
class Module {
  public:
    explicit Module(const std::string &path)
    {
        static const Dwfl_Callbacks offline{dwfl_build_id_find_elf, dwfl_standard_find_debuginfo,
                                            dwfl_offline_section_address, nullptr};
        session_.reset(dwfl_begin(&offline));
        if (session_ == nullptr)
            return;
        module_ = dwfl_report_offline(session_.get(), path.c_str(), path.c_str(), -1);
        dwfl_report_end(session_.get(), nullptr, nullptr);
        // The addresses are the file's own; the session may have placed it
        // elsewhere, by this much.
        if (module_ != nullptr && dwfl_module_getelf(module_, &bias_) == nullptr)
            module_ = nullptr;
    }

    // The recorder's address is a return address: the call it returns
    // from, the construct's own, ends just before it.
    void locate(Code &code) const
    {
        if (module_ == nullptr || code.address <= 0)
            return;
        Dwarf_Addr at = bias_ + static_cast<Dwarf_Addr>(code.address) - 1;
        if (Dwfl_Line *line = dwfl_module_getsrc(module_, at)) {
            int number = 0;
            if (const char *file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
                file != nullptr && number > 0) {
                code.file = file;
                code.line = number;
            }
        }
        if (const char *name = dwfl_module_addrname(module_, at))
            code.function = name;
    }

  private:
    struct End {
        void operator()(Dwfl *session) const { dwfl_end(session); }
    };
    std::unique_ptr<Dwfl, End> session_;
    Dwfl_Module *module_ = nullptr;
    Dwarf_Addr bias_ = 0;
};

}  // namespace

void locate_code(Run &run)
{
    std::map<std::string, std::unique_ptr<Module>> modules;
    auto locate = [&](Code &code) {
        if (code.module.empty())
            return;
        std::unique_ptr<Module> &module = modules[code.module];
        if (module == nullptr)
            module = std::make_unique<Module>(code.module);
        module->locate(code);
    };
    for (Region &region : run.regions) {
        locate(region.code);
        for (Loop &loop : region.loops)
            locate(loop.code);
    }
}
