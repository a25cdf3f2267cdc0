#!/usr/bin/env bash
# Makes the stand-in's demo invoices from their sources: each gets the demo supplier's stylesheet
# embedded and an enveloped XAdES signature made with a demo certificate. The keys are made here,
# used once and deleted: they are demo-only and sign nothing but these files. The demo root's
# certificate is kept (standin/data/demo-root.pem) so that a check can be run against it.
#
#   scripts/demo-invoices.sh             remakes standin/data/invoices and demo-root.pem
#   scripts/demo-invoices.sh --big N DIR  writes DIR/big.xml: invoice 446338 with N lines, signed
#
# Seeded as the tests expect: 446401 is left unsigned; 446402 has its payable amount changed after
# signing. Needs openssl, xmlsec1 and base64.
set -euo pipefail
cd "$(dirname "$0")/.."
data=standin/data
for tool in openssl xmlsec1 base64; do
  command -v "$tool" >/dev/null || { echo "demo-invoices.sh: $tool is needed (Debian: openssl, xmlsec1, coreutils)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A demo root and a signer, valid from the start of 2026 so that the seeded signing times fall inside.
cat > "$work/ca.cnf" <<CNF
[ ca ]
default_ca = demo
[ demo ]
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = any
unique_subject = no
[ any ]
countryName = optional
organizationName = optional
commonName = supplied
[ root ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ signer ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
: > "$work/index.txt"
echo 1001 > "$work/serial"
ca() { openssl ca -batch -notext -config "$work/ca.cnf" -startdate 20260101000000Z -enddate 20361231235959Z "$@" 2>/dev/null; }
openssl req -new -newkey rsa:2048 -nodes -keyout "$work/root.key" -out "$work/root.csr" -utf8 \
  -subj "/C=TR/O=Fatura Demo/CN=Fatura Demo Kök Sertifikası (yalnızca deneme)" 2>/dev/null
ca -selfsign -keyfile "$work/root.key" -in "$work/root.csr" -out "$work/root.pem" -extensions root
openssl req -new -newkey rsa:2048 -nodes -keyout "$work/signer.key" -out "$work/signer.csr" -utf8 \
  -subj "/C=TR/O=Örnek Yazılım ve Danışmanlık Ticaret A.Ş./CN=Örnek Yazılım Mali Mühür (yalnızca deneme)" 2>/dev/null
ca -cert "$work/root.pem" -keyfile "$work/root.key" -in "$work/signer.csr" -out "$work/signer.pem" -extensions signer

der_b64() { openssl x509 -in "$1" -outform DER | openssl dgst -sha256 -binary | base64 -w0; }
cert_digest=$(der_b64 "$work/signer.pem")
issuer=$(openssl x509 -in "$work/signer.pem" -noout -issuer -nameopt RFC2253,-esc_msb | sed 's/^issuer=//')
serial=$((16#$(openssl x509 -in "$work/signer.pem" -noout -serial | sed 's/^serial=//')))
stylesheet=$(base64 -w0 "$data/issuer.xsl")

# sign SOURCE OUT: stylesheet and signature template put in, then signed by xmlsec1.
sign() {
  local source=$1 out=$2 unsigned=${3:-}
  local number date time id
  number=$(sed -n 's:.*<cbc\:ID>\(FTR[0-9]*\)</cbc\:ID>.*:\1:p' "$source" | head -1)
  date=$(sed -n 's:.*<cbc\:IssueDate>\(.*\)</cbc\:IssueDate>.*:\1:p' "$source")
  time=$(sed -n 's:.*<cbc\:IssueTime>\(.*\)</cbc\:IssueTime>.*:\1:p' "$source")
  id="Signature_$number"
  local signature=""
  if [ -z "$unsigned" ]; then
    signature="  <ext:UBLExtensions><ext:UBLExtension><ext:ExtensionContent><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"$id\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><ds:Reference Id=\"Reference-Document\" URI=\"\"><ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></ds:Transforms><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference><ds:Reference Type=\"http://uri.etsi.org/01903#SignedProperties\" URI=\"#SignedProperties_$number\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo><ds:Object><xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#$id\"><xades:SignedProperties Id=\"SignedProperties_$number\"><xades:SignedSignatureProperties><xades:SigningTime>${date}T${time}+03:00</xades:SigningTime><xades:SigningCertificate><xades:Cert><xades:CertDigest><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue>$cert_digest</ds:DigestValue></xades:CertDigest><xades:IssuerSerial><ds:X509IssuerName>$issuer</ds:X509IssuerName><ds:X509SerialNumber>$serial</ds:X509SerialNumber></xades:IssuerSerial></xades:Cert></xades:SigningCertificate></xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties></ds:Object></ds:Signature></ext:ExtensionContent></ext:UBLExtension></ext:UBLExtensions>"
  fi
  local reference="  <cac:AdditionalDocumentReference><cbc:ID>$number</cbc:ID><cbc:IssueDate>$date</cbc:IssueDate><cbc:DocumentType>XSLT</cbc:DocumentType><cac:Attachment><cbc:EmbeddedDocumentBinaryObject characterSetCode=\"UTF-8\" encodingCode=\"Base64\" filename=\"$number.xslt\" mimeCode=\"application/xml\">$stylesheet</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference>"
  awk -v sig="$signature" -v ref="$reference" '
    /<cbc:UBLVersionID>/ && sig != "" { print sig }
    /<cac:AccountingSupplierParty>/ { print ref }
    { print }' "$source" > "$work/template.xml"
  if [ -n "$unsigned" ]; then
    cp "$work/template.xml" "$out"
  else
    xmlsec1 --sign --privkey-pem "$work/signer.key,$work/signer.pem" \
      --id-attr:Id "http://uri.etsi.org/01903/v1.3.2#:SignedProperties" \
      --output "$out" "$work/template.xml"
  fi
}

if [ "${1:-}" = "--big" ]; then
  lines=$2 dir=$3
  line=$(sed -n '/<cac:InvoiceLine>/,/<\/cac:InvoiceLine>/p' "$data/sources/446338.xml" | sed -n '1,/<\/cac:InvoiceLine>/p')
  awk -v n="$lines" -v line="$line" '
    /<cac:InvoiceLine>/ && !done { for (i = 1; i <= n; i++) print line; done = 1 }
    /<cac:InvoiceLine>/, /<\/cac:InvoiceLine>/ { next }
    { print }' "$data/sources/446338.xml" > "$work/big-source.xml"
  sign "$work/big-source.xml" "$dir/big.xml"
  cp "$work/root.pem" "$dir/demo-root.pem"
  exit 0
fi

mkdir -p "$data/invoices"
for source in "$data"/sources/*.xml; do
  name=$(basename "$source")
  case "$name" in
    446401.xml) sign "$source" "$data/invoices/$name" unsigned ;;
    *) sign "$source" "$data/invoices/$name" ;;
  esac
done
# Changed after signing, as a tampered copy would be.
sed -i 's:<cbc\:PayableAmount currencyID="TRY">6751.80</cbc\:PayableAmount>:<cbc\:PayableAmount currencyID="TRY">5751.80</cbc\:PayableAmount>:' \
  "$data/invoices/446402.xml"
cp "$work/root.pem" "$data/demo-root.pem"
echo "demo-invoices.sh: $(ls "$data/invoices" | wc -l) invoices in $data/invoices"
