// Node of the code tree: a leaf holds a symbol, an inner node the value -128.
#pragma once

struct TreeNode {
    static constexpr signed char kInnerValue = -128;

    TreeNode* left = nullptr;  // branch for bit 0
    signed char value = kInnerValue;
    TreeNode* right = nullptr;  // branch for bit 1

    bool IsLeaf() const { return value != kInnerValue; }
};
