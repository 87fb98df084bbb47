#include "LoopBudget.h"

#include <spirv_cross/spirv.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>

namespace {

std::atomic<uint32_t> budgetInUse{defaultLoopIterationBudget};

constexpr size_t headerWords = 5;
constexpr uint32_t spirv14 = 0x00010400;

struct Instruction {
    uint32_t opcode = 0;
    std::vector<uint32_t> words; // the whole instruction, its first word included
};

uint32_t firstWord(uint32_t opcode, size_t length) {
    return static_cast<uint32_t>(length << 16) | opcode;
}

Instruction make(uint32_t opcode, std::vector<uint32_t> operands) {
    operands.insert(operands.begin(), firstWord(opcode, operands.size() + 1));
    return Instruction{opcode, std::move(operands)};
}

// The module's instructions; empty when the words are not SPIR-V or an instruction runs past the end.
std::optional<std::vector<Instruction>> parse(const std::vector<uint32_t>& words) {
    if (words.size() < headerWords || words[0] != SpvMagicNumber) {
        return std::nullopt;
    }
    std::vector<Instruction> instructions;
    for (size_t i = headerWords; i < words.size();) {
        const uint32_t length = words[i] >> 16;
        if (length == 0 || i + length > words.size()) {
            return std::nullopt;
        }
        instructions.push_back(Instruction{
            words[i] & 0xFFFFu, std::vector<uint32_t>(words.begin() + static_cast<long>(i),
                                                      words.begin() + static_cast<long>(i + length))});
        i += length;
    }
    return instructions;
}

// What the counting needs from the module, found or added: the types, the constants and the counter.
struct BudgetIds {
    uint32_t uintType = 0;
    uint32_t boolType = 0;
    uint32_t zero = 0;
    uint32_t one = 0;
    uint32_t budget = 0;
    uint32_t counterPointer = 0;
    uint32_t counter = 0;
};

class ModuleEditor {
  public:
    ModuleEditor(std::vector<Instruction> instructions, uint32_t bound)
        : instructions_(std::move(instructions)), bound_(bound) {}

    uint32_t newId() { return bound_++; }
    std::vector<Instruction>& instructions() { return instructions_; }

    // Where the functions begin: new global declarations go just before.
    size_t firstFunction() const {
        for (size_t i = 0; i < instructions_.size(); ++i) {
            if (instructions_[i].opcode == SpvOpFunction) {
                return i;
            }
        }
        return instructions_.size();
    }

    // New declarations wait apart and go after the module's own when it is written out, so that adding one
    // never moves the instructions being edited.
    void addGlobal(Instruction instruction) { added_.push_back(std::move(instruction)); }

    std::vector<uint32_t> written(std::vector<uint32_t> words) const {
        words[3] = bound_;
        const size_t functions = firstFunction();
        for (size_t i = 0; i <= instructions_.size(); ++i) {
            if (i == functions) {
                for (const Instruction& in : added_) {
                    words.insert(words.end(), in.words.begin(), in.words.end());
                }
            }
            if (i < instructions_.size()) {
                words.insert(words.end(), instructions_[i].words.begin(), instructions_[i].words.end());
            }
        }
        return words;
    }

    // The id of the module's own global `opcode` with these operands (after its result type, 0 for an
    // untyped one, and its result); 0 when it has none.
    uint32_t findGlobal(uint32_t opcode, uint32_t type, const std::vector<uint32_t>& operands) const {
        const size_t resultAt = type == 0 ? 1 : 2;
        const size_t end = firstFunction();
        for (size_t i = 0; i < end; ++i) {
            const Instruction& in = instructions_[i];
            if (in.opcode == opcode && in.words.size() == resultAt + 1 + operands.size() &&
                (type == 0 || in.words[1] == type) &&
                std::equal(operands.begin(), operands.end(),
                           in.words.begin() + static_cast<long>(resultAt + 1))) {
                return in.words[resultAt];
            }
        }
        return 0;
    }

    // The module's own declaration where it has one (types and constants may not repeat), else a new one.
    uint32_t findOrAdd(uint32_t opcode, uint32_t type, const std::vector<uint32_t>& operands) {
        if (const uint32_t found = findGlobal(opcode, type, operands)) {
            return found;
        }
        const uint32_t id = newId();
        std::vector<uint32_t> words = type == 0 ? std::vector<uint32_t>{id} : std::vector<uint32_t>{type, id};
        words.insert(words.end(), operands.begin(), operands.end());
        addGlobal(make(opcode, words));
        return id;
    }

    // Where the block of `label` begins (its OpLabel); the end of the module when there is none.
    size_t blockStart(uint32_t label) const {
        for (size_t i = 0; i < instructions_.size(); ++i) {
            if (instructions_[i].opcode == SpvOpLabel && instructions_[i].words[1] == label) {
                return i;
            }
        }
        return instructions_.size();
    }

    uint32_t undefinedValue(uint32_t type) {
        const auto known = undefined_.find(type);
        if (known != undefined_.end()) {
            return known->second;
        }
        const uint32_t id = newId();
        addGlobal(make(SpvOpUndef, {type, id}));
        undefined_[type] = id;
        return id;
    }

  private:
    std::vector<Instruction> instructions_;
    std::vector<Instruction> added_;
    uint32_t bound_;
    std::map<uint32_t, uint32_t> undefined_;
};

BudgetIds addCounter(ModuleEditor& editor, uint32_t budget, uint32_t version) {
    BudgetIds ids;
    ids.uintType = editor.findOrAdd(SpvOpTypeInt, 0, {32, 0});
    ids.boolType = editor.findOrAdd(SpvOpTypeBool, 0, {});
    ids.zero = editor.findOrAdd(SpvOpConstant, ids.uintType, {0});
    ids.one = editor.findOrAdd(SpvOpConstant, ids.uintType, {1});
    ids.budget = editor.findOrAdd(SpvOpConstant, ids.uintType, {budget});
    // A pointer type of its own: pointer types may repeat, and a new one needs no search.
    ids.counterPointer = editor.newId();
    editor.addGlobal(make(SpvOpTypePointer, {ids.counterPointer, SpvStorageClassPrivate, ids.uintType}));
    ids.counter = editor.newId();
    // Private storage is each invocation's own, and starts at its initializer in every invocation.
    editor.addGlobal(
        make(SpvOpVariable, {ids.counterPointer, ids.counter, SpvStorageClassPrivate, ids.zero}));
    if (version >= spirv14) {
        // From SPIR-V 1.4 on, an entry point lists every global variable its code uses.
        for (Instruction& in : editor.instructions()) {
            if (in.opcode == SpvOpEntryPoint) {
                in.words.push_back(ids.counter);
                in.words[0] = firstWord(SpvOpEntryPoint, in.words.size());
            }
        }
    }
    return ids;
}

// The label of the block an instruction at `index` is in.
uint32_t blockLabelOf(const std::vector<Instruction>& instructions, size_t index) {
    for (size_t i = index + 1; i-- > 0;) {
        if (instructions[i].opcode == SpvOpLabel) {
            return instructions[i].words[1];
        }
    }
    return 0;
}

// Gives every OpPhi at the start of block `label` a value for the new way in from `from`.
void addPhiEntries(ModuleEditor& editor, uint32_t label, uint32_t from) {
    std::vector<Instruction>& instructions = editor.instructions();
    for (size_t k = editor.blockStart(label) + 1;
         k < instructions.size() && instructions[k].opcode == SpvOpPhi; ++k) {
        const uint32_t undefined = editor.undefinedValue(instructions[k].words[1]);
        Instruction& phi = instructions[k];
        phi.words.push_back(undefined);
        phi.words.push_back(from);
        phi.words[0] = firstWord(SpvOpPhi, phi.words.size());
    }
}

// A merge block the loop could never reach before (the code after an endless loop, which the compiler left
// out) ends the invocation's function instead: OpReturn, or OpReturnValue of an undefined value.
void returnFromUnreachableMerge(ModuleEditor& editor, uint32_t label) {
    std::vector<Instruction>& instructions = editor.instructions();
    const size_t start = editor.blockStart(label);
    size_t k = start + 1;
    while (k < instructions.size() && instructions[k].opcode == SpvOpPhi) {
        ++k;
    }
    if (k >= instructions.size() || instructions[k].opcode != SpvOpUnreachable) {
        return;
    }
    size_t function = start;
    while (function > 0 && instructions[function].opcode != SpvOpFunction) {
        --function;
    }
    const uint32_t returnType = instructions[function].words[1];
    instructions[k] = returnType == editor.findGlobal(SpvOpTypeVoid, 0, {})
                          ? make(SpvOpReturn, {})
                          : make(SpvOpReturnValue, {editor.undefinedValue(returnType)});
}

// Bounds the loop whose OpLoopMerge is at `merge`, and returns how many instructions went before it; 0 when
// its header's branch is of a kind left alone.
size_t boundLoop(ModuleEditor& editor, const BudgetIds& ids, size_t merge) {
    std::vector<Instruction>& instructions = editor.instructions();
    if (merge + 1 >= instructions.size() || instructions[merge].words.size() < 4) {
        return 0;
    }
    const uint32_t mergeBlock = instructions[merge].words[1];
    const Instruction branch = instructions[merge + 1];
    const uint32_t header = blockLabelOf(instructions, merge);
    // The compiler ends every loop header with an unconditional branch into the loop; it becomes the way
    // out once the budget is spent. A header that ends otherwise is left as it is.
    if (header == 0 || branch.opcode != SpvOpBranch || branch.words.size() != 2 ||
        branch.words[1] == mergeBlock) {
        return 0;
    }
    const uint32_t loaded = editor.newId();
    const uint32_t counted = editor.newId();
    const uint32_t spent = editor.newId();
    const std::vector<Instruction> counting = {
        make(SpvOpLoad, {ids.uintType, loaded, ids.counter}),
        make(SpvOpIAdd, {ids.uintType, counted, loaded, ids.one}),
        make(SpvOpStore, {ids.counter, counted}),
        make(SpvOpUGreaterThan, {ids.boolType, spent, counted, ids.budget}),
    };
    instructions[merge + 1] = make(SpvOpBranchConditional, {spent, mergeBlock, branch.words[1]});
    instructions.insert(instructions.begin() + static_cast<long>(merge), counting.begin(), counting.end());
    addPhiEntries(editor, mergeBlock, header);
    returnFromUnreachableMerge(editor, mergeBlock);
    return counting.size();
}

} // namespace

std::vector<uint32_t> withLoopBudget(const std::vector<uint32_t>& words, uint32_t budget) {
    if (budget == 0) {
        return words;
    }
    std::optional<std::vector<Instruction>> parsed = parse(words);
    if (!parsed) {
        return words;
    }
    bool hasLoop = false;
    for (const Instruction& in : *parsed) {
        hasLoop = hasLoop || in.opcode == SpvOpLoopMerge;
    }
    if (!hasLoop) {
        return words;
    }
    ModuleEditor editor(std::move(*parsed), words[3]);
    const BudgetIds ids = addCounter(editor, budget, words[1]);
    for (size_t i = 0; i < editor.instructions().size(); ++i) {
        if (editor.instructions()[i].opcode == SpvOpLoopMerge) {
            i += boundLoop(editor, ids, i); // past the counting put before it
        }
    }
    return editor.written(std::vector<uint32_t>(words.begin(), words.begin() + headerWords));
}

bool hasLoopBudget(const std::vector<uint32_t>& words) {
    const std::optional<std::vector<Instruction>> parsed = parse(words);
    if (!parsed) {
        return false;
    }
    const std::vector<Instruction>& instructions = *parsed;
    // The counting, just before a loop's merge instruction: the count stored, then compared with the budget.
    for (size_t i = 0; i + 2 < instructions.size(); ++i) {
        if (instructions[i].opcode == SpvOpStore && instructions[i + 1].opcode == SpvOpUGreaterThan) {
            for (size_t k = i + 2; k < std::min(instructions.size(), i + 6); ++k) {
                if (instructions[k].opcode == SpvOpLoopMerge) {
                    return true;
                }
            }
        }
    }
    return false;
}

void setLoopIterationBudget(uint32_t budget) {
    budgetInUse = budget;
}

uint32_t loopIterationBudget() {
    return budgetInUse;
}
