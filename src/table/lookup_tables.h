// Constants of the lookup's log and exp, written by tools/lookup_tables.py
// (in this folder) from mpmath at 200 bits; do not edit. lookup_kernel.h
// uses them.
#ifndef TARVOLIN_LOOKUP_TABLES_H
#define TARVOLIN_LOOKUP_TABLES_H

namespace tarvolin::lookup_tables {

// ln 2 = ln2_hi + ln2_lo within 1.95e-31; ln2_hi has 42 significant bits.
constexpr double ln2_hi = 0x1.62e42fefa3800p-1;
constexpr double ln2_lo = 0x1.ef35793c76730p-45;
// ln 2 / 16 = exp_c_hi + exp_c_lo within 6.3e-30; exp_c_hi has 36 significant bits.
constexpr double exp_c_hi = 0x1.62e42fefa0000p-5;
constexpr double exp_c_lo = 0x1.cf79abc9e3b3ap-44;
constexpr double exp_inv = 0x1.71547652b82fep+4;  // 16 / ln 2, rounded

// 2^(j / 16), j = 0 .. 15.
alignas(64) constexpr double exp2_16[16] = {
    0x1.0000000000000p+0, 0x1.0b5586cf9890fp+0, 0x1.172b83c7d517bp+0,
    0x1.2387a6e756238p+0, 0x1.306fe0a31b715p+0, 0x1.3dea64c123422p+0,
    0x1.4bfdad5362a27p+0, 0x1.5ab07dd485429p+0, 0x1.6a09e667f3bcdp+0,
    0x1.7a11473eb0187p+0, 0x1.8ace5422aa0dbp+0, 0x1.9c49182a3f090p+0,
    0x1.ae89f995ad3adp+0, 0x1.c199bdd85529cp+0, 0x1.d5818dcfba487p+0,
    0x1.ea4afa2a490dap+0,
};

// log m_i and 1 / m_i, m_i = 1 + (i + 1/2) / 32, i = 0 .. 31.
alignas(64) constexpr double log_centre[32] = {
    0x1.fc0a8b0fc03e4p-7, 0x1.77458f632dcfcp-5, 0x1.341d7961bd1d1p-4,
    0x1.a926d3a4ad563p-4, 0x1.0d77e7cd08e59p-3, 0x1.44d2b6ccb7d1ep-3,
    0x1.7ab890210d909p-3, 0x1.af3c94e80bff3p-3, 0x1.e27076e2af2e6p-3,
    0x1.0a324e27390e3p-2, 0x1.22941fbcf7966p-2, 0x1.3a64c556945eap-2,
    0x1.51aad872df82dp-2, 0x1.686c81e9b14afp-2, 0x1.7eaf83b82afc3p-2,
    0x1.947941c2116fbp-2, 0x1.a9cec9a9a084ap-2, 0x1.beb4d9da71b7cp-2,
    0x1.d32fe7e00ebd5p-2, 0x1.e744261d68788p-2, 0x1.faf588f78f31fp-2,
    0x1.0723e5c1cdf40p-1, 0x1.109f39e2d4c97p-1, 0x1.19ee6b467c96fp-1,
    0x1.23130d7bebf43p-1, 0x1.2c0e9ed448e8cp-1, 0x1.34e289d9ce1d3p-1,
    0x1.3d9026a7156fbp-1, 0x1.4618bc21c5ec2p-1, 0x1.4e7d811b75bb1p-1,
    0x1.56bf9d5b3f399p-1, 0x1.5ee02a9241675p-1,
};
alignas(64) constexpr double inv_centre[32] = {
    0x1.f81f81f81f820p-1, 0x1.e9131abf0b767p-1, 0x1.dae6076b981dbp-1,
    0x1.cd85689039b0bp-1, 0x1.c0e070381c0e0p-1, 0x1.b4e81b4e81b4fp-1,
    0x1.a98ef606a63bep-1, 0x1.9ec8e951033d9p-1, 0x1.948b0fcd6e9e0p-1,
    0x1.8acb90f6bf3aap-1, 0x1.8181818181818p-1, 0x1.78a4c8178a4c8p-1,
    0x1.702e05c0b8170p-1, 0x1.6816816816817p-1, 0x1.6058160581606p-1,
    0x1.58ed2308158edp-1, 0x1.51d07eae2f815p-1, 0x1.4afd6a052bf5bp-1,
    0x1.446f86562d9fbp-1, 0x1.3e22cbce4a902p-1, 0x1.3813813813814p-1,
    0x1.323e34a2b10bfp-1, 0x1.2c9fb4d812ca0p-1, 0x1.27350b8812735p-1,
    0x1.21fb78121fb78p-1, 0x1.1cf06ada2811dp-1, 0x1.1811811811812p-1,
    0x1.135c81135c811p-1, 0x1.0ecf56be69c90p-1, 0x1.0a6810a6810a7p-1,
    0x1.0624dd2f1a9fcp-1, 0x1.0204081020408p-1,
};

}  // namespace tarvolin::lookup_tables

#endif
