#!/usr/bin/env bash
# Builds the example media's three Windows Installer packages with wixl into <out-dir>.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: make-packages.sh <out-dir>}
mkdir -p "$out"

# name, file, version, product code, upgrade code, component code, registry element
make_package() {
  local name=$1 file=$2 version=$3 product=$4 upgrade=$5 component=$6 registry=$7
  local work="$out/$file.build"
  mkdir -p "$work"
  printf '%s %s, installed by the example media of Setup.exe.\r\n' "$name" "$version" > "$work/readme.txt"
  sed -e "s|@NAME@|$name|g" -e "s|@VERSION@|$version|g" -e "s|@PRODUCT_CODE@|$product|g" \
      -e "s|@UPGRADE_CODE@|$upgrade|g" -e "s|@COMPONENT_CODE@|$component|g" \
      -e "s|@README@|readme.txt|g" -e "s|@REGISTRY@|$registry|g" \
      "$here/package.wxs.in" > "$work/package.wxs"
  (cd "$work" && wixl -o "../$file" package.wxs)
  rm -rf "$work"
}

make_package "Example Framework" ExampleFramework.msi 4.8.0 \
  '{6B0F3C1E-2A41-4B7E-9C55-0E1A7D3F5A01}' '{6B0F3C1E-2A41-4B7E-9C55-0E1A7D3F5A02}' \
  '{6B0F3C1E-2A41-4B7E-9C55-0E1A7D3F5A03}' ''
make_package "Example Runtime" ExampleRuntime.msi 1.0.0 \
  '{7C1A4D2F-3B52-4C8F-8D66-1F2B8E4A6B01}' '{7C1A4D2F-3B52-4C8F-8D66-1F2B8E4A6B02}' \
  '{7C1A4D2F-3B52-4C8F-8D66-1F2B8E4A6B03}' \
  '<RegistryValue Root="HKCU" Key="Software\\Example Vendor\\Example Runtime" Name="Version" Type="string" Value="1.0"/>'
make_package "Example Product" ExampleProduct.msi 2.0.0 \
  '{8D2B5E3A-4C63-4D9A-9E77-2A3C9F5B7C01}' '{8D2B5E3A-4C63-4D9A-9E77-2A3C9F5B7C02}' \
  '{8D2B5E3A-4C63-4D9A-9E77-2A3C9F5B7C03}' ''
